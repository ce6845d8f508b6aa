// -lh1-: LZ77 over a 4,096-byte dictionary.  Literal bytes and match lengths
// share one alphabet of 314 symbols whose Huffman code adapts after every
// symbol; the match position takes its upper 6 bits from a fixed prefix
// code and its lower 6 bits plain.
#include "lha/lha_decoders.h"
#include "lha/match_copy.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"
#include "shell/sfx_state.h"

enum {
    LzhufSymbols = 314,               // 256 literals, lengths 3..60
    LzhufNodes = 2 * LzhufSymbols - 1,  // 627; a Child value >= this is a leaf
    LzhufRoot = LzhufNodes - 1,
    LzhufFreqLimit = 0x8000,
    Lh1DictionaryFill = 4036          // spaces before ring position 0
};

// The adaptive code.  Nodes are kept ordered by non-decreasing weight;
// the two children of an inner node n are Child[n] (bit 0) and Child[n] + 1
// (bit 1).  Parent[LzhufNodes + s] is the node holding symbol s.
struct LzhufTree {
    uint16_t Freq[LzhufNodes + 1];  // Freq[627] = 0xFFFF stops the update scan
    int16_t Child[LzhufNodes];
    int16_t Parent[LzhufNodes + LzhufSymbols];
};
static LzhufTree Tree;
static_assert(__builtin_offsetof(LzhufTree, Freq) == 0 &&
                  __builtin_offsetof(LzhufTree, Child) == sizeof Tree.Freq,
              "the run search reads Freq, and past it Child, as the record's first bytes");

// Upper 6 bits of a position and the length of their prefix code, by the
// first 8 bits of the coded position.
static uint8_t PositionHigh[256];
static uint8_t PositionCodeLength[256];

// Fills the two position tables: 1 code of 3 bits, 3 of 4, 8 of 5, 12 of
// 6, 24 of 7 and 16 of 8 bits, values in increasing order.  A value's code
// of len bits prefixes 2^(8 - len) of the 256 indexes.
static void MakePositionTables(void) {
    // The first value of each length from 4 bits on; 64 ends the list.
    static const uint8_t firstOfLength[6] = {1, 4, 12, 24, 48, 64};
    int32_t b = 0, len = 3;
    for (int32_t value = 0; value < 64; value++) {
        if (value == firstOfLength[len - 3]) len++;
        for (int32_t k = 1 << (8 - len); k > 0; k--, b++) {
            PositionHigh[b] = (uint8_t)value;
            PositionCodeLength[b] = (uint8_t)len;
        }
    }
}

// The initial tree: every symbol weight 1, inner nodes pairing neighbours.
static void InitLzhufTree(void) {
    // The tree through a register: no absolute address and relocation per
    // access in the stubs.
    LzhufTree* t = &InRegister(Tree);
    for (int32_t s = 0; s < LzhufSymbols; s++) {
        t->Freq[s] = 1;
        t->Child[s] = (int16_t)(s + LzhufNodes);
        t->Parent[s + LzhufNodes] = (int16_t)s;
    }
    for (int32_t j = LzhufSymbols, i = 0; j < LzhufNodes; j++, i += 2) {
        t->Freq[j] = (uint16_t)(t->Freq[i] + t->Freq[i + 1]);
        t->Child[j] = (int16_t)i;
        t->Parent[i] = t->Parent[i + 1] = (int16_t)j;
    }
    t->Freq[LzhufNodes] = 0xFFFF;
    t->Parent[LzhufRoot] = 0;
}

// Once the root weight reaches the limit: halve the leaf weights (rounding
// up), collected in node order, and build the inner nodes anew, each placed
// by insertion so that the weights stay ordered: after the last node of
// weight at most its own.  Nodes 0 to n - 1 are in order, so a binary
// search finds that place; it lies after the two children (a node
// outweighs each of them).
static void RebuildLzhufTree(void) {
    LzhufTree* t = &InRegister(Tree);
    int32_t j = 0;
    for (int32_t i = 0; i < LzhufNodes; i++) {
        if (t->Child[i] >= LzhufNodes) {
            t->Freq[j] = (uint16_t)((t->Freq[i] + 1) / 2);
            t->Child[j] = t->Child[i];
            j++;
        }
    }
    for (int32_t i = 0, n = LzhufSymbols; n < LzhufNodes; i += 2, n++) {
        uint16_t f = (uint16_t)(t->Freq[i] + t->Freq[i + 1]);
        int32_t k = i + 2, hi = n;  // the first node heavier than f, or n
        while (k < hi) {
            int32_t mid = (k + hi) >> 1;
            if (t->Freq[mid] > f) hi = mid;
            else k = mid + 1;
        }
        for (int32_t m = n; m > k; m--) {
            t->Freq[m] = t->Freq[m - 1];
            t->Child[m] = t->Child[m - 1];
        }
        t->Freq[k] = f;
        t->Child[k] = (int16_t)i;
    }
    for (int32_t i = 0; i < LzhufNodes; i++) {
        int32_t k = t->Child[i];
        if (k >= LzhufNodes) {
            t->Parent[k] = (int16_t)i;
        } else {
            t->Parent[k] = t->Parent[k + 1] = (int16_t)i;
        }
    }
}

// Node n has just been counted up to weight k, above its right neighbour's:
// swaps it with l, the last node of smaller weight, so the order holds
// again, and returns l, where n's subtree now hangs.  The nodes from n + 1
// to l all weigh k - 1, and the root outweighs them.  Inlined into the
// host's update loops; the stubs keep one copy.
#if SFX_HOST_FORMS
__attribute__((always_inline)) inline
#endif
static uintptr_t SwapLzhufNode(uintptr_t n, uint16_t k) {
    uintptr_t l = n + 1;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (BitWordBits >= 64) {
        // Four weights a word, the lowest lane first: the first one that
        // differs from k - 1 ends the run, without a branch per node (runs
        // are short and of no set length).  The root differs, so no word
        // starts past it, and one that reaches beyond Freq reads Child,
        // which follows it in the record.
        const uint64_t run = (uint64_t)(uint16_t)(k - 1) * 0x0001000100010001u;
        const uint8_t* freq = (const uint8_t*)&Tree;
        for (;;) {
            uint64_t w;
            __builtin_memcpy(&w, freq + 2 * (l + 1), sizeof w);
            w ^= run;
            if (w) {
                l += (uintptr_t)__builtin_ctzll(w) >> 4;
                break;
            }
            l += 4;
        }
    } else
#endif
        while (k > Tree.Freq[l + 1]) l++;
    Tree.Freq[n] = Tree.Freq[l];
    Tree.Freq[l] = k;
    // On the host without branches (leaf or inner node follows no
    // pattern): a leaf's second Parent store repeats its first.
    const bool wide = BitWordBits >= 64;
    int32_t i = Tree.Child[n];
    Tree.Parent[i] = (int16_t)l;
    if (wide) Tree.Parent[i + (i < LzhufNodes)] = (int16_t)l;
    else if (i < LzhufNodes) Tree.Parent[i + 1] = (int16_t)l;
    int32_t j = Tree.Child[l];
    Tree.Child[l] = (int16_t)i;
    Tree.Parent[j] = (int16_t)n;
    if (wide) Tree.Parent[j + (j < LzhufNodes)] = (int16_t)n;
    else if (j < LzhufNodes) Tree.Parent[j + 1] = (int16_t)n;
    Tree.Child[n] = (int16_t)j;
    return l;
}

// Counts a symbol from node n up to the root: every node's weight grows by
// one; a node that would outweigh its right neighbour first swaps places
// with the last node of smaller weight, so the order holds.
static inline void CountLzhufFrom(uintptr_t n) {
    // Node numbers are never negative; read as unsigned they index without
    // sign extension.
    if (BitWordBits >= 64) {
        // Ends on reaching the root (which never swaps): the end test then
        // waits for one Parent load less than the smaller form below.
        while (n != LzhufRoot) {
            uint16_t k = ++Tree.Freq[n];
            if (__builtin_expect(k > Tree.Freq[n + 1], 0)) n = SwapLzhufNode(n, k);
            n = (uint16_t)Tree.Parent[n];
        }
        Tree.Freq[LzhufRoot]++;
        return;
    }
    do {
        uint16_t k = ++Tree.Freq[n];
        if (__builtin_expect(k > Tree.Freq[n + 1], 0)) n = SwapLzhufNode(n, k);
        n = (uint16_t)Tree.Parent[n];
    } while (n != 0);
}

// Counts symbol s, after a rebuild when the root has reached the limit.
static inline void UpdateLzhufTree(int32_t s) {
    if (Tree.Freq[LzhufRoot] == LzhufFreqLimit) RebuildLzhufTree();
    CountLzhufFrom((uint16_t)Tree.Parent[s + LzhufNodes]);
}

// CountLzhufFrom for the parent of where node n goes when it swaps, n just
// counted up to k: out of line on the host, where the swap is inlined into
// its loop, so that the path loop below stays small.
__attribute__((noinline)) static void CountLzhufAfterSwap(uintptr_t n, uint16_t k) {
    CountLzhufFrom((uint16_t)Tree.Parent[SwapLzhufNode(n, k)]);
}

// UpdateLzhufTree for symbol s whose code the fast path has just walked:
// path[0 .. depth) are the nodes below the root it went through, the leaf's
// last.  Those are the nodes the update visits, so it takes them from the
// path instead of from Parent one after the other (each load waiting for
// the one before), until a swap changes the tree above; from there, and
// after a rebuild, it goes on as UpdateLzhufTree does.
static inline void UpdateLzhufPath(int32_t s, const uint16_t* path, int32_t depth) {
    if (Tree.Freq[LzhufRoot] == LzhufFreqLimit) {
        UpdateLzhufTree(s);
        return;
    }
    for (int32_t i = depth - 1; i >= 0; i--) {
        uintptr_t n = path[i];
        uint16_t k = ++Tree.Freq[n];
        if (__builtin_expect(k > Tree.Freq[n + 1], 0)) {
            if (BitWordBits >= 64) CountLzhufAfterSwap(n, k);
            else CountLzhufFrom((uint16_t)Tree.Parent[SwapLzhufNode(n, k)]);
            return;
        }
    }
    Tree.Freq[LzhufRoot]++;  // the root never swaps
}

// A match position 0..4095 through the bit reader: the prefix code for its
// upper 6 bits, read through the first 8 bits, then the rest of the lower
// 6 bits.
__attribute__((noinline)) static int32_t PlainLzhufPosition(void) {
    uint32_t b = GetBits(8);
    int32_t n = PositionCodeLength[b] - 2;
    uint32_t low = ((b << n) | GetBits(n)) & 0x3F;
    return PositionHigh[b] * 64 + (int32_t)low;
}

// One symbol the plain way, through the bit reader and the output window
// themselves: the rest of its code from node c on (c is the root's child
// pair for a new symbol, or where the fast path's walk stopped), one bit at
// a time, then its count and its output - a literal, or a match with its
// position.  The fast path hands over here
// wherever its own assumptions do not hold: near the end of a chunk or of
// a block of packed data, and for codes deeper than 16 levels, so this
// runs seldom and is written for size.
// The caller has handed its cursors back (SaveCursor, Out.WinPos) and
// reloads them after.
__attribute__((noinline)) static void PlainLh1Symbol(uintptr_t c) {
    while (c < LzhufNodes) c = (uint16_t)Tree.Child[c + GetBits(1)];
    int32_t s = (int32_t)c - LzhufNodes;
    UpdateLzhufTree(s);
    if (s < 256) {
        PutByte((uint8_t)s);
    } else {
        CopyMatch(PlainLzhufPosition() + 1, s - 253);
    }
}

// PlainLh1Symbol from the fast loop's cursors.
static inline void PlainLh1Step(BitCursor* bc, WindowCursor* w, uintptr_t c) {
    SaveCursor(bc);
    Out.WinPos = w->Pos;
    PlainLh1Symbol(c);
    LoadCursor(bc);
    LoadWindowCursor(w);
}

// Decodes the entry until the output window ends it.  Most symbols take the
// fast path, in batches that surely fit into the chunk (a symbol writes at
// most 60 bytes, plus what the match copy may write past its end):
// while the block holds a whole word of packed data, a branch-free refill
// gives the cursor the bits of up to 16 tree levels and of a position, and
// the block position stays in a local.  Deeper codes, the last bytes of a
// chunk or of a block of packed data go through PlainLh1Symbol.
void UnpackLh1(const EntryInfo* entry) {
    StartOutputWindow(entry->UnpackedSize, true, 0);
    for (int32_t i = LhaWindowSize - Lh1DictionaryFill; i < LhaWindowSize; i++) Window[i] = ' ';
    MakePositionTables();
    InitLzhufTree();
    const bool wide = BitWordBits >= 64;
    // Tree levels, and with a 64-bit buffer a position's 14 bits as well.
    const int32_t fastBits = wide ? 30 : 16;
    const int32_t fastRoom = 60 + MatchCopyOverrun;
    BitCursor bc;
    LoadCursor(&bc);
    WindowCursor w;
    LoadWindowCursor(&w);
    uint8_t* const win = Window;
    for (;;) {
        int32_t inPos = Bits.BlockPos;
        int32_t inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord);
        for (;;) {
            int32_t room = w.ChunkEnd - fastRoom - w.Pos;
            if (room < 0) break;
            int32_t n = room / 60 + 1;
            do {
                if (bc.Count < fastBits) {
                    if (inPos > inLimit) break;
                    CursorRefill(&bc, Bits.Block, &inPos);
                }
                uintptr_t c = (uint16_t)Tree.Child[LzhufRoot];
                BitWord b = bc.Buf;
                int32_t used = 0;
                uint16_t path[16];
                while (c < LzhufNodes && used < 16) {
                    uintptr_t node = c + (uintptr_t)(b >> (BitWordBits - 1));
                    path[used++] = (uint16_t)node;
                    c = (uint16_t)Tree.Child[node];
                    b <<= 1;
                }
                CursorSkip(&bc, used);
                if (__builtin_expect(c < LzhufNodes, 0)) {
                    // A code deeper than 16 levels: the rest bit by bit.
                    Bits.BlockPos = inPos;
                    PlainLh1Step(&bc, &w, c);
                    inPos = Bits.BlockPos;
                    inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord);
                    continue;
                }
                int32_t s = (int32_t)c - LzhufNodes;
                UpdateLzhufPath(s, path, used);
                if (s < 256) {
                    win[w.Pos++] = (uint8_t)s;
                    continue;
                }
                int32_t length = s - 253;
                if (!wide && bc.Count < 14) {
                    if (inPos > inLimit) {
                        // The position's bits near the end of the block:
                        // through the bit reader.
                        Bits.BlockPos = inPos;
                        SaveCursor(&bc);
                        int32_t distance = PlainLzhufPosition() + 1;
                        LoadCursor(&bc);
                        inPos = Bits.BlockPos;
                        inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord);
                        w.Pos = CopyLhaMatch(win, w.Pos, distance, length, false);
                        continue;
                    }
                    CursorRefill(&bc, Bits.Block, &inPos);
                }
                // The prefix code's first 8 bits give the upper 6 bits and
                // the code length; the lower 6 bits end the code + 6 bits.
                uint32_t first = (uint32_t)(bc.Buf >> (BitWordBits - 8));
                int32_t bits = PositionCodeLength[first] + 6;
                uint32_t low = (uint32_t)((bc.Buf >> 1) >> (BitWordBits - 1 - bits)) & 0x3F;
                CursorSkip(&bc, bits);
                int32_t distance = PositionHigh[first] * 64 + (int32_t)low + 1;
                w.Pos = CopyLhaMatch(win, w.Pos, distance, length, false);
            } while (--n != 0);
            if (n != 0) break;
        }
        Bits.BlockPos = inPos;
        PlainLh1Step(&bc, &w, (uint16_t)Tree.Child[LzhufRoot]);
    }
}
