/*
 * Points a finder at a new buffer and empties its hash heads; old Prev links may stay, being
 * reachable only through Head.
 */
#include "lzhwriter/match_finder.h"

void StartMatchFinder(MatchFinder* mf, const uint8_t* data, int32_t end, int32_t dict, int hashBits) {
    mf->Data = data;
    mf->End = end;
    mf->Dict = dict;
    mf->HashShift = 32 - hashBits;
    memset(mf->Head, 0, sizeof(int32_t) << hashBits);
}
