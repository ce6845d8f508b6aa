#include "lzhwriter/huffman_lengths.h"

#include <string.h>

#include <algorithm>

int HuffmanLengths(const uint32_t* freq, int count, int limit, uint8_t* lengths) {
    // Used symbols sorted by ascending frequency, ties by symbol number.
    uint16_t order[LzhMaxAlphabet];
    int used = 0;
    for (int s = 0; s < count; s++) {
        lengths[s] = 0;
        if (freq[s]) order[used++] = (uint16_t)s;
    }
    if (used == 0) return 0;
    if (used == 1) {
        lengths[order[0]] = 1;
        return 1;
    }
    std::stable_sort(order, order + used, [&](uint16_t a, uint16_t b) { return freq[a] < freq[b]; });

    // Two-queue construction: leaves in order[] ascending, internal nodes
    // made in ascending weight order, so the smallest two of both queues'
    // heads are merged each step.  parent[] links every node (leaves 0 to
    // used-1, internal nodes used to 2*used-2) to its parent.
    uint64_t weight[2 * LzhMaxAlphabet];
    int parent[2 * LzhMaxAlphabet];
    for (int i = 0; i < used; i++) weight[i] = freq[order[i]];
    int leaf = 0, node = used, made = used;
    for (int k = 0; k < used - 1; k++) {
        int pick[2];
        for (int j = 0; j < 2; j++) {
            if (leaf < used && (node >= made || weight[leaf] <= weight[node])) pick[j] = leaf++;
            else pick[j] = node++;
        }
        weight[made] = weight[pick[0]] + weight[pick[1]];
        parent[pick[0]] = parent[pick[1]] = made;
        made++;
    }
    // Depths from the root down (internal nodes were made after their
    // children, so walking backwards visits parents first).
    int depth[2 * LzhMaxAlphabet];
    depth[made - 1] = 0;
    for (int i = made - 2; i >= 0; i--) depth[i] = depth[parent[i]] + 1;

    // Codes per length; the longest above the limit are folded back.  Each
    // step takes two leaves of the deepest length i, lets one of them join
    // a leaf of a shorter length j (which moves down to j + 1 with it) and
    // lifts the other's sibling to i - 1: the Kraft sum stays 1.
    int lengthCount[64] = {0};
    int maxDepth = 0;
    for (int i = 0; i < used; i++) {
        lengthCount[depth[i]]++;
        maxDepth = std::max(maxDepth, depth[i]);
    }
    for (int i = maxDepth; i > limit; i--) {
        while (lengthCount[i] > 0) {
            int j = i - 2;
            while (lengthCount[j] == 0) j--;
            lengthCount[i] -= 2;
            lengthCount[i - 1] += 1;
            lengthCount[j + 1] += 2;
            lengthCount[j] -= 1;
        }
    }
    // The most frequent symbols get the shortest lengths.
    int at = used - 1;
    for (int len = 1; len <= std::min(maxDepth, limit); len++)
        for (int k = 0; k < lengthCount[len]; k++) lengths[order[at--]] = (uint8_t)len;
    return used;
}

void CanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
    int lengthCount[LzhMaxCodeBits + 1] = {0};
    for (int s = 0; s < count; s++) lengthCount[lengths[s]]++;
    lengthCount[0] = 0;
    uint32_t next[LzhMaxCodeBits + 2];
    uint32_t code = 0;
    for (int len = 1; len <= LzhMaxCodeBits; len++) {
        code = (code + (uint32_t)lengthCount[len - 1]) << 1;
        next[len] = code;
    }
    for (int s = 0; s < count; s++) codes[s] = lengths[s] ? (uint16_t)next[lengths[s]]++ : 0;
}
