// Hash chains over one chunk's buffer: for each position the earlier
// positions with the same first bytes (by hash), nearest first.  Chains of
// three bytes hold every match; chains of four are shorter, and the latest
// position with the same three bytes adds the nearest match of three bytes
// they do not hold.
#ifndef LZH_MATCH_FINDER_H
#define LZH_MATCH_FINDER_H

#include <stdint.h>
#include <string.h>

enum {
    ChainBytes = 65536,  // ring of chain links; above every dictionary size
    ChainMask = ChainBytes - 1,
    MaxHashBits = 17,
    Hash3Bits = 14,
};

struct MatchFinder {
    const uint8_t* Data;  // the chunk buffer: history, then the bytes to code
    int32_t End;          // bytes in Data; Data has 8 readable bytes past it
    int32_t Dict;         // farthest distance
    int HashShift;        // 32 - hash bits
    uint32_t HashMask;    // the bytes hashed: 0xFFFFFF (three) or 0xFFFFFFFF (four)
    int32_t Head[1 << MaxHashBits];  // latest position + 1 of each hash of four bytes, 0 none
    int32_t Prev[ChainBytes];        // earlier position + 1 with the same hash
    int32_t Head3[1 << Hash3Bits];   // chains of four: latest position + 1 of each hash of three bytes
};

// Starts a finder over data[0..end) with hashBits (12 to 17) of hash over
// hashBytes (3 or 4) bytes.
void StartMatchFinder(MatchFinder* mf, const uint8_t* data, int32_t end, int32_t dict, int hashBits, int hashBytes);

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
    return ((Load32(mf->Data + pos) & mf->HashMask) * 0x9E3779B1u) >> mf->HashShift;
}
inline uint32_t Hash3At(const MatchFinder* mf, int32_t pos) {
    return ((Load32(mf->Data + pos) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - Hash3Bits);
}

// Links pos into its chain (needs 3 bytes at pos).
inline void InsertPosition(MatchFinder* mf, int32_t pos) {
    uint32_t h = HashAt(mf, pos);
    mf->Prev[pos & ChainMask] = mf->Head[h];
    mf->Head[h] = pos + 1;
    if (mf->HashMask != 0xFFFFFF) mf->Head3[Hash3At(mf, pos)] = pos + 1;
}

// Links pos in and returns the first candidate of its chain and the
// latest position with its three bytes (-1: none).
inline int32_t LinkPosition(MatchFinder* mf, int32_t pos, int32_t* near3) {
    *near3 = -1;
    if (mf->HashMask != 0xFFFFFF) {
        uint32_t h3 = Hash3At(mf, pos);
        *near3 = mf->Head3[h3] - 1;
        mf->Head3[h3] = pos + 1;
    }
    uint32_t h = HashAt(mf, pos);
    int32_t cand = mf->Head[h] - 1;
    mf->Prev[pos & ChainMask] = mf->Head[h];
    mf->Head[h] = pos + 1;
    return cand;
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
    int32_t near3;
    int32_t cand = LinkPosition(mf, pos, &near3);
    if (maxLen < 3) return best;
    int32_t limit = pos - mf->Dict;
    const uint8_t* here = mf->Data + pos;
    int bestLen = 2;
    if (near3 >= 0 && near3 >= limit) {
        int len = CommonLength(here, mf->Data + near3, maxLen);
        if (len >= 3) {
            bestLen = len;
            best.Length = (uint16_t)len;
            best.Distance = (uint16_t)(pos - near3);
            if (len >= nice || len >= maxLen) return best;
        }
    }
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
    int32_t near3;
    int32_t cand = LinkPosition(mf, pos, &near3);
    if (maxLen < 3) return 0;
    int32_t limit = pos - mf->Dict;
    const uint8_t* here = mf->Data + pos;
    int bestLen = 2, n = 0;
    if (near3 >= 0 && near3 >= limit) {
        int len = CommonLength(here, mf->Data + near3, maxLen);
        if (len >= 3) {
            bestLen = len;
            out[0].Length = (uint16_t)len;
            out[0].Distance = (uint16_t)(pos - near3);
            n = 1;
            if (len >= nice || len >= maxLen) return n;
        }
    }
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
