#include "engine/model.h"

// Placeholder until the model cache lands: nothing loads.
Model* model_load(const char*) { return nullptr; }
