// The distances and length of the last matches, shared by the RAR 1.5 and
// 2.0 decoders (a solid archive may mix them).
#ifndef RAR_MATCH_HISTORY_H
#define RAR_MATCH_HISTORY_H

#include <stdint.h>

struct MatchHistoryState {
    int32_t OldDistances[4];  // ring of the last four distances
    int32_t OldDistanceIndex; // next slot of the ring, 0..3
    int32_t LastDistance;
    int32_t LastLength;
};

extern MatchHistoryState MatchHistory;

#endif
