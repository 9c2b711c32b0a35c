// The fragment audio driver (quil_waveout_driver): the software mixer streaming 64
// fragments of 1/64 s, unsigned 8-bit, into an SDL device opened without a callback.
//
// - A thread of its own mixes fragment after fragment under the mixer lock and queues each
//   with SDL_QueueAudio. Once "mixahead" fragments are written it waits for the oldest of
//   the last mixahead to be done, which is when the queued bytes fall below mixahead
//   fragments. So about mixahead fragments (125 ms by default) are queued while the next is
//   mixed.
// - A device that takes nothing for about a second is cleared and streaming goes on.
// - Every voice operation takes the mixer lock; close asks the thread to stop and waits.
#pragma once

// The mix-ahead in fragments for "sound-mixahead" milliseconds: ms x 64 / 1000, 1..32.
int quil_waveout_mixahead(int milliseconds);
// Fragments the open driver's thread has mixed and queued; 0 when closed. Main thread.
int quil_waveout_fragments_written();
