// Hash chains over one chunk's buffer: for each position the earlier
// positions with the same three bytes, nearest first.
#ifndef LZH_MATCH_FINDER_H
#define LZH_MATCH_FINDER_H

#include <stdint.h>
#include <string.h>

enum {
    ChainBytes = 65536,  // ring of chain links; above every dictionary size
    ChainMask = ChainBytes - 1,
    MaxHashBits = 17,
};

struct MatchFinder {
    const uint8_t* Data;  // the chunk buffer: history, then the bytes to code
    int32_t End;          // bytes in Data; Data has 8 readable bytes past it
    int32_t Dict;         // farthest distance
    int HashShift;        // 32 - hash bits
    int32_t Head[1 << MaxHashBits];  // latest position + 1 of each hash, 0 none
    int32_t Prev[ChainBytes];        // earlier position + 1 with the same hash
};

// Starts a finder over data[0..end) with hashBits (12 to 17) of hash.
void StartMatchFinder(MatchFinder* mf, const uint8_t* data, int32_t end, int32_t dict, int hashBits);

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

inline uint32_t HashAt(const MatchFinder* mf, int32_t pos) {
    return ((Load32(mf->Data + pos) & 0xFFFFFF) * 0x9E3779B1u) >> mf->HashShift;
}

// Links pos into its chain (needs 3 bytes at pos).
inline void InsertPosition(MatchFinder* mf, int32_t pos) {
    uint32_t h = HashAt(mf, pos);
    mf->Prev[pos & ChainMask] = mf->Head[h];
    mf->Head[h] = pos + 1;
}

// Length of the common prefix of a and b, at most limit.
inline int CommonLength(const uint8_t* a, const uint8_t* b, int limit) {
    int n = 0;
    while (n + 8 <= limit) {
        uint64_t x = Load64(a + n) ^ Load64(b + n);
        if (x) return n + (__builtin_ctzll(x) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) n++;
    return n;
}

// A match: Length bytes at Distance (1 to Dict).
struct Match {
    uint16_t Length;
    uint16_t Distance;
};

// Inserts pos and returns its longest match of at least 3 bytes (Length 0
// when none) looking at up to depth candidates, stopping early at nice
// bytes; maxLen bounds the length (at most what is left of the data).
inline Match LongestMatch(MatchFinder* mf, int32_t pos, int maxLen, int depth, int nice) {
    Match best = {0, 0};
    uint32_t h = HashAt(mf, pos);
    int32_t cand = mf->Head[h] - 1;
    mf->Prev[pos & ChainMask] = mf->Head[h];
    mf->Head[h] = pos + 1;
    if (maxLen < 3) return best;
    int32_t limit = pos - mf->Dict;
    const uint8_t* here = mf->Data + pos;
    int bestLen = 2;
    while (cand >= 0 && cand >= limit && depth-- > 0) {
        const uint8_t* there = mf->Data + cand;
        // The byte just past the best so far must match for a longer one.
        if (there[bestLen] == here[bestLen] && there[0] == here[0]) {
            int len = CommonLength(here, there, maxLen);
            if (len > bestLen) {
                bestLen = len;
                best.Length = (uint16_t)len;
                best.Distance = (uint16_t)(pos - cand);
                if (len >= nice || len >= maxLen) break;
            }
        }
        cand = mf->Prev[cand & ChainMask] - 1;
    }
    return best;
}

// Inserts pos and stores in out[] every match longer than all nearer ones
// (ascending lengths, each with its nearest distance), from up to depth
// candidates, stopping at nice bytes.  Returns how many were stored.
inline int AllMatches(MatchFinder* mf, int32_t pos, int maxLen, int depth, int nice, Match* out) {
    uint32_t h = HashAt(mf, pos);
    int32_t cand = mf->Head[h] - 1;
    mf->Prev[pos & ChainMask] = mf->Head[h];
    mf->Head[h] = pos + 1;
    if (maxLen < 3) return 0;
    int32_t limit = pos - mf->Dict;
    const uint8_t* here = mf->Data + pos;
    int bestLen = 2, n = 0;
    while (cand >= 0 && cand >= limit && depth-- > 0) {
        const uint8_t* there = mf->Data + cand;
        if (there[bestLen] == here[bestLen] && there[0] == here[0]) {
            int len = CommonLength(here, there, maxLen);
            if (len > bestLen) {
                bestLen = len;
                out[n].Length = (uint16_t)len;
                out[n].Distance = (uint16_t)(pos - cand);
                n++;
                if (len >= nice || len >= maxLen) break;
            }
        }
        cand = mf->Prev[cand & ChainMask] - 1;
    }
    return n;
}

#endif
