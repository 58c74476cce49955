// The spectrum analyser: the sine and bit-reverse tables it works from and
// the 512-point transform that turns one block of samples into the bytes the
// spectrum view draws.
//
// Everything here is exact to the bit: the tables and the transform give the
// same bits on every build that does IEEE-754 arithmetic with round-to-nearest
// and no excess precision (FLT_EVAL_METHOD == 0), without contraction into
// fused multiply-adds (analysis/ is compiled with -ffp-contract=off).  Where a
// value is rounded, and to what, is written at the code that rounds it.
#pragma once

#include <windows.h>

#define SPECTRUM_POINTS 512                                        // points of the transform
#define SINE_TABLE_ENTRIES (SPECTRUM_POINTS + SPECTRUM_POINTS / 4)  // 640: a sine and a quarter
#define SINE_TABLE_BYTES (SINE_TABLE_ENTRIES * 4)                   // 2560
#define BIT_REVERSE_TABLE_BYTES (SPECTRUM_POINTS * 2)               // 1024
#define COSINE_OFFSET (SPECTRUM_POINTS / 4)                         // cos(h) is SineTable[h + 128]

// SineTable[k] is close to sin(2*pi*k / 512) for k = 0 ... 639; the last 128
// entries repeat the first 128, so the cosine of angle index h is
// SineTable[h + COSINE_OFFSET] for every h below 512.  BitReverseTable[i] is
// i with its nine bits reversed.  Both point into movable local memory blocks
// that stay locked from InitSpectrumTables until FreeSpectrumTables.
extern float *SineTable;
extern SHORT *BitReverseTable;
extern HLOCAL SineTableMemory;
extern HLOCAL BitReverseTableMemory;

// Allocates and fills both tables.  0 on success; 1 after telling the user
// "Not enough memory" when a block cannot be had.  A block allocated before
// the failure is kept (its handle stays set), for FreeSpectrumTables to free.
int InitSpectrumTables();
// Frees whichever blocks are allocated and clears the handles and pointers.
void FreeSpectrumTables();

// Fill SineTable (n + n/4 entries) and BitReverseTable (n entries) for an
// n-point transform; the program uses n = 512.
void MakeSineTable(int n);
void MakeBitReverseTable(int n);

// Transforms one block in place.  On entry bytes[0 ... 511] are signed 8-bit
// samples; on return bytes[i] is the signed 8-bit height of bin i: 0 or
// negative, the more negative the stronger, -128 for anything at or past
// full scale.  Needs the tables.
//
// SpectrumTransform takes the fastest path this processor has;
// SpectrumTransformScalar is the plain definition, and SpectrumTransformSse2
// (on SSE2 processors) gives the same bytes, bit for bit.
void SpectrumTransform(BYTE *bytes);
void SpectrumTransformScalar(BYTE *bytes);
#if defined(__SSE2__)
void SpectrumTransformSse2(BYTE *bytes);
#endif
