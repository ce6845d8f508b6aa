#include "lzhwriter/match_finder.h"

void StartMatchFinder(MatchFinder* mf, const uint8_t* data, int32_t end, int32_t dict, int hashBits, int hashBytes) {
    mf->Data = data;
    mf->End = end;
    mf->Dict = dict;
    mf->HashShift = 32 - hashBits;
    mf->HashMask = hashBytes == 4 ? 0xFFFFFFFFu : 0xFFFFFFu;
    memset(mf->Head, 0, sizeof(int32_t) << hashBits);
    if (hashBytes == 4) memset(mf->Head3, 0, sizeof mf->Head3);
}
