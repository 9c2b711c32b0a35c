// Stand-in until points series land: no series exists.
#include "race/series.h"

void series_load_all() {}
void series_record_event() {}
