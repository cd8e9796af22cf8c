#include "effects/Blur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace hub::Blur {

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr int kShift = 23;

// An arena of up to threads of TBB's threads, which are kept for the process.
tbb::task_arena& arena(int threads) {
  static std::mutex lock;
  static std::vector<std::pair<int, std::unique_ptr<tbb::task_arena>>> arenas;
  std::lock_guard hold(lock);
  for (auto& [n, a] : arenas)
    if (n == threads) return *a;
  return *arenas.emplace_back(threads, std::make_unique<tbb::task_arena>(threads)).second;
}

// piece(i) for every i in [0, pieces), shared out over up to threads threads. The caller takes
// pieces too, and a thread that is still being woken when none are left is not waited for: on
// a virtual machine waking a sleeping thread can take longer than all the pieces.
template <class Piece>
void share(int pieces, int threads, const Piece& piece) {
  if (threads <= 1 || pieces <= 1) {
    for (int i = 0; i < pieces; ++i) piece(i);
    return;
  }
  arena(threads).execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, pieces, 1),
        [&](const tbb::blocked_range<int>& r) {
          for (int i = r.begin(); i < r.end(); ++i) piece(i);
        },
        tbb::simple_partitioner());
  });
}

// The passes are plain loops over bytes; on x86-64 the compiler also makes an AVX2 copy and
// picks it at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUOR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUOR_VECTOR_CLONES
#endif

// Box sums of b 8-bit values are at most 255·b; times round(2^23 / b) that stays in 32 bits.
inline u32 reciprocal(int b) {
  return static_cast<u32>(((1u << kShift) + b / 2) / static_cast<u32>(b));
}

// One box pass down the columns of output rows [a, b), n bytes wide: each the mean of input
// rows y − r … y + r, clamped to the image's rows [0, h). Input row y is at
// in + (y − first) · istride; output row y at out + (y − a) · ostride.
QUOR_VECTOR_CLONES
void columnsPass(const u8* in, int istride, int first, int h, u8* out, int ostride, int a, int b, int bw,
                 int n, u32* sums) {
  const int r = bw / 2;
  const u32 inv = reciprocal(bw);
  auto row = [&](int y) {
    return in + static_cast<std::ptrdiff_t>(std::clamp(y, 0, h - 1) - first) * istride;
  };
  for (int j = 0; j < n; ++j) sums[j] = 0;
  for (int i = a - r; i <= a + r; ++i) {
    const u8* s = row(i);
    for (int j = 0; j < n; ++j) sums[j] += s[j];
  }
  for (int y = a; y < b; ++y) {
    u8* d = out + static_cast<std::ptrdiff_t>(y - a) * ostride;
    for (int j = 0; j < n; ++j) d[j] = static_cast<u8>((sums[j] * inv + (1u << (kShift - 1))) >> kShift);
    if (y + 1 == b) break;
    const u8* add = row(y + r + 1);
    const u8* sub = row(y - r);
    for (int j = 0; j < n; ++j) sums[j] += static_cast<u32>(add[j]) - sub[j];
  }
}

// Whether a b-wide box mean can be taken in 16 bits: the sums with half of b added fit, and
// dividing by a 16-bit reciprocal (multiply, keep the high half) rounds each of them exactly.
// Twice the values per vector instruction as in 32 bits, and the same results.
inline bool narrow(int b) {
  if (b < 3 || b > 255) return false;
  const u32 m = (65536u + static_cast<u32>(b) - 1) / static_cast<u32>(b);
  const u32 err = m * static_cast<u32>(b) - 65536u, most = 255u * static_cast<u32>(b) + static_cast<u32>(b) / 2;
  return most * err < 65536u;
}

using u16 = std::uint16_t;

inline u8 narrowMean(u16 sum, u16 half, u32 m) {
  return static_cast<u8>((static_cast<u32>(static_cast<u16>(sum + half)) * m) >> 16);
}

// Vector code of our own for x86-64, taken when the processor has AVX2.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUOR_AVX2 1
// One row of a narrow column pass, 32 bytes at a time: the means of the sums into d, then the
// sums moved a row down (add in, sub out) unless add is null. Returns the bytes done (GCC does
// not find the high-half multiply by itself).
__attribute__((target("avx2"))) int narrowStepAvx2(u16* sums, u8* d, const u8* add, const u8* sub, int n,
                                                   u16 half, u32 m) {
  const __m256i h = _mm256_set1_epi16(static_cast<short>(half));
  const __m256i mm = _mm256_set1_epi16(static_cast<short>(m));
  auto* s = reinterpret_cast<__m256i*>(sums);
  int j = 0;
  for (; j + 32 <= n; j += 32, s += 2) {
    __m256i lo = _mm256_loadu_si256(s), hi = _mm256_loadu_si256(s + 1);
    const __m256i a = _mm256_mulhi_epu16(_mm256_add_epi16(lo, h), mm);
    const __m256i b = _mm256_mulhi_epu16(_mm256_add_epi16(hi, h), mm);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8));
    if (!add) continue;
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(add + j));
    const __m256i out = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sub + j));
    lo = _mm256_sub_epi16(_mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(in))),
                          _mm256_cvtepu8_epi16(_mm256_castsi256_si128(out)));
    hi = _mm256_sub_epi16(_mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(in, 1))),
                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(out, 1)));
    _mm256_storeu_si256(s, lo);
    _mm256_storeu_si256(s + 1, hi);
  }
  return j;
}

bool hasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// columnsPass for a narrow b, with 16-bit sums.
QUOR_VECTOR_CLONES
void columnsPassNarrow(const u8* in, int istride, int first, int h, u8* out, int ostride, int a, int b, int bw,
                       int n, u16* sums) {
  const int r = bw / 2;
  const u32 m = (65536u + static_cast<u32>(bw) - 1) / static_cast<u32>(bw);
  const u16 half = static_cast<u16>(r);
  auto row = [&](int y) {
    return in + static_cast<std::ptrdiff_t>(std::clamp(y, 0, h - 1) - first) * istride;
  };
  for (int j = 0; j < n; ++j) sums[j] = 0;
  for (int i = a - r; i <= a + r; ++i) {
    const u8* s = row(i);
    for (int j = 0; j < n; ++j) sums[j] = static_cast<u16>(sums[j] + s[j]);
  }
  for (int y = a; y < b; ++y) {
    u8* d = out + static_cast<std::ptrdiff_t>(y - a) * ostride;
    const bool last = y + 1 == b;
    const u8* add = last ? nullptr : row(y + r + 1);
    const u8* sub = last ? nullptr : row(y - r);
    int j = 0;
#ifdef QUOR_AVX2
    if (hasAvx2()) j = narrowStepAvx2(sums, d, add, sub, n, half, m);
#endif
    for (int k = j; k < n; ++k) d[k] = narrowMean(sums[k], half, m);
    if (last) break;
    for (; j < n; ++j) sums[j] = static_cast<u16>(sums[j] + add[j] - sub[j]);
  }
}

#if defined(__SSE2__)
// One pixel's four channels as 32-bit lanes.
struct Px {
  __m128i v;
};
inline Px load(const u8* p) {
  const __m128i zero = _mm_setzero_si128();
  u32 v;
  std::memcpy(&v, p, 4);
  return {_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero), zero)};
}
// The box mean of sum, rounded, stored as four bytes.
inline void storeMean(u8* p, Px sum, __m128 inv) {
  const __m128i m = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sum.v), inv));
  const __m128i b = _mm_packus_epi16(_mm_packs_epi32(m, m), _mm_setzero_si128());
  const u32 v = static_cast<u32>(_mm_cvtsi128_si32(b));
  std::memcpy(p, &v, 4);
}
inline Px add(Px a, Px b) {
  return {_mm_add_epi32(a.v, b.v)};
}
inline Px sub(Px a, Px b) {
  return {_mm_sub_epi32(a.v, b.v)};
}
inline Px zeroPx() {
  return {_mm_setzero_si128()};
}
inline __m128 meanFactor(int b) {
  return _mm_set1_ps(1.0f / static_cast<float>(b));
}
#else
struct Px {
  u32 c[4];
};
inline Px load(const u8* p) {
  return {{p[0], p[1], p[2], p[3]}};
}
inline void storeMean(u8* p, Px sum, float inv) {
  for (int c = 0; c < 4; ++c) p[c] = static_cast<u8>(std::lround(static_cast<float>(sum.c[c]) * inv));
}
inline Px add(Px a, Px b) {
  return {{a.c[0] + b.c[0], a.c[1] + b.c[1], a.c[2] + b.c[2], a.c[3] + b.c[3]}};
}
inline Px sub(Px a, Px b) {
  return {{a.c[0] - b.c[0], a.c[1] - b.c[1], a.c[2] - b.c[2], a.c[3] - b.c[3]}};
}
inline Px zeroPx() {
  return {};
}
inline float meanFactor(int b) {
  return 1.0f / static_cast<float>(b);
}
#endif

// Three box passes along one row, src → dst, edges extended, with all four channels of a
// pixel in one vector. The row stays in the first level cache; pad holds w + b pixels.
void rowPasses(const u8* src, u8* dst, int w, int b, Px* pad, u8* mid) {
  const int r = b / 2;
  const auto inv = meanFactor(b);
  const u8* in = src;
  for (int pass = 0; pass < 3; ++pass) {
    u8* out = pass == 2 ? dst : mid;
    const Px first = load(in), last = load(in + (w - 1) * 4);
    for (int i = 0; i < r; ++i) pad[i] = first;
    for (int x = 0; x < w; ++x) pad[r + x] = load(in + x * 4);
    for (int i = r + w; i < w + b; ++i) pad[i] = last;
    Px sum = zeroPx();
    for (int i = 0; i < b; ++i) sum = add(sum, pad[i]);
    for (int x = 0; x < w; ++x) {
      storeMean(out + x * 4, sum, inv);
      sum = add(sum, sub(pad[x + b], pad[x]));
    }
    in = out;
  }
}

#ifdef QUOR_AVX2
// One pixel of each of two rows, as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i loadPair(const u8* p0, const u8* p1) {
  u32 a, c;
  std::memcpy(&a, p0, 4);
  std::memcpy(&c, p1, 4);
  return _mm256_cvtepu8_epi32(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(c))));
}

// The same three passes along two rows at once, a pixel of each in one 256-bit vector: the
// same sums and the same single-precision products, lane for lane. pad holds (w + b) × 32 bytes.
__attribute__((target("avx2"))) void rowPairPasses(const u8* src0, const u8* src1, u8* dst0, u8* dst1, int w,
                                                   int b, void* padBytes, u8* mid0, u8* mid1) {
  auto* pad = static_cast<__m256i*>(padBytes);
  const int r = b / 2;
  const __m256 inv = _mm256_set1_ps(1.0f / static_cast<float>(b));
  const u8 *in0 = src0, *in1 = src1;
  for (int pass = 0; pass < 3; ++pass) {
    u8* out0 = pass == 2 ? dst0 : mid0;
    u8* out1 = pass == 2 ? dst1 : mid1;
    const __m256i first = loadPair(in0, in1), last = loadPair(in0 + (w - 1) * 4, in1 + (w - 1) * 4);
    for (int i = 0; i < r; ++i) _mm256_storeu_si256(pad + i, first);
    for (int x = 0; x < w; ++x) _mm256_storeu_si256(pad + r + x, loadPair(in0 + x * 4, in1 + x * 4));
    for (int i = r + w; i < w + b; ++i) _mm256_storeu_si256(pad + i, last);
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < b; ++i) sum = _mm256_add_epi32(sum, _mm256_loadu_si256(pad + i));
    for (int x = 0; x < w; ++x) {
      const __m256i m = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), inv));
      const __m256i v = _mm256_packus_epi16(_mm256_packs_epi32(m, m), _mm256_setzero_si256());
      const u32 p0 = static_cast<u32>(_mm_cvtsi128_si32(_mm256_castsi256_si128(v)));
      const u32 p1 = static_cast<u32>(_mm_cvtsi128_si32(_mm256_extracti128_si256(v, 1)));
      std::memcpy(out0 + x * 4, &p0, 4);
      std::memcpy(out1 + x * 4, &p1, 4);
      sum = _mm256_add_epi32(sum,
                             _mm256_sub_epi32(_mm256_loadu_si256(pad + x + b), _mm256_loadu_si256(pad + x)));
    }
    in0 = out0;
    in1 = out1;
  }
}

// Four pixels' channels as 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i widenFour(const u8* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The three passes of rowPasses for a narrow box up to 15 wide, to the same bytes, summed
// directly: each mean takes its B pixels at once, four pixels a vector, with no chain from one
// pixel to the next. pad holds w + B − 1 pixels.
template <int B>
__attribute__((target("avx2"))) void rowPassesDirect(const u8* src, u8* dst, int w, u8* pad, u8* mid) {
  constexpr int r = B / 2;
  constexpr u32 m = (65536u + B - 1) / B;
  const __m256i half = _mm256_set1_epi16(static_cast<short>(r));
  const __m256i mm = _mm256_set1_epi16(static_cast<short>(m));
  const u8* in = src;
  for (int pass = 0; pass < 3; ++pass) {
    u8* out = pass == 2 ? dst : mid;
    // The row with its end pixels repeated r times beyond each end.
    for (int i = 0; i < r; ++i) {
      std::memcpy(pad + i * 4, in, 4);
      std::memcpy(pad + (r + w + i) * 4, in + (w - 1) * 4, 4);
    }
    std::memcpy(pad + r * 4, in, static_cast<size_t>(w) * 4);
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      __m256i sum = widenFour(pad + x * 4);
      for (int i = 1; i < B; ++i) sum = _mm256_add_epi16(sum, widenFour(pad + (x + i) * 4));
      const __m256i mean = _mm256_mulhi_epu16(_mm256_add_epi16(sum, half), mm);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4),
                       _mm_packus_epi16(_mm256_castsi256_si128(mean), _mm256_extracti128_si256(mean, 1)));
    }
    for (; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        u16 sum = 0;
        for (int i = 0; i < B; ++i) sum = static_cast<u16>(sum + pad[(x + i) * 4 + c]);
        out[x * 4 + c] = narrowMean(sum, static_cast<u16>(r), m);
      }
    in = out;
  }
}

// rowPassesDirect for n rows, or false when b is not a width it is made for.
bool rowsDirect(int b, const u8* src, int ss, u8* dst, int ds, int n, int w, u8* pad, u8* mid) {
  auto rows = [&](auto passes) {
    for (int i = 0; i < n; ++i)
      passes(src + static_cast<std::ptrdiff_t>(i) * ss, dst + static_cast<std::ptrdiff_t>(i) * ds, w, pad, mid);
    return true;
  };
  switch (b) {
    case 3: return rows(rowPassesDirect<3>);
    case 5: return rows(rowPassesDirect<5>);
    case 7: return rows(rowPassesDirect<7>);
    case 9: return rows(rowPassesDirect<9>);
    case 11: return rows(rowPassesDirect<11>);
    case 13: return rows(rowPassesDirect<13>);
    case 15: return rows(rowPassesDirect<15>);
    default: return false;
  }
}
#endif

// A blur being made: three b × b box passes over from down the columns, then along each row
// into out. Out may be from itself.
struct Pass {
  const fx::Image* from;
  int b;
  fx::Image out;
};

// Room between the passes, grown as needed.
class Scratch {
 public:
  u8* get(size_t n) {
    if (n > size_) {
      bytes_.reset(new (std::nothrow) u8[n]);
      size_ = bytes_ ? n : 0;
    }
    return bytes_.get();
  }
  // Kept no larger than keep bytes.
  void trim(size_t keep) {
    if (size_ > keep) {
      bytes_.reset();
      size_ = 0;
    }
  }

 private:
  std::unique_ptr<u8[]> bytes_;
  size_t size_ = 0;
};

// A blur is made in bands of rows, each band all its passes at once: the rows between its
// passes stay in the processor's caches, and a band's first pass reaches 2r rows further up
// and down than its last (a few rows more work). Alone, one band is the whole image.
constexpr int kBand = 32;      // rows
constexpr int kRowStrip = 16;  // rows of the reduced copies a thread makes at a time

// The passes of rows [y0, y1) of p: three down the columns (from → one → two → one, each
// holding only the rows the next needs), then three along each row into out.
bool bandPasses(const Pass& p, int y0, int y1, Scratch& scratch) {
  const int w = p.from->width(), h = p.from->height(), ss = w * 4, r = p.b / 2;
  const int a1 = std::max(0, y0 - 2 * r), b1 = std::min(h, y1 + 2 * r);
  const int a2 = std::max(0, y0 - r), b2 = std::min(h, y1 + r);
  const size_t rows = static_cast<size_t>(b1 - a1) + static_cast<size_t>(b2 - a2);
  // The column sums, then the two bands of rows, then room for the row passes.
  const size_t sumBytes = static_cast<size_t>(ss) * sizeof(u32);
  const size_t padBytes = 2 * static_cast<size_t>(w + p.b) * sizeof(Px);
  u8* room =
      scratch.get(sumBytes + rows * static_cast<size_t>(ss) + padBytes + 2 * static_cast<size_t>(ss) + 64);
  if (!room) return false;
  auto* sums = reinterpret_cast<u32*>(room);
  u8* one = room + sumBytes;
  u8* two = one + static_cast<std::ptrdiff_t>(b1 - a1) * ss;
  u8* rest = two + static_cast<std::ptrdiff_t>(b2 - a2) * ss;
  auto* pad = reinterpret_cast<Px*>(rest + (64 - reinterpret_cast<std::uintptr_t>(rest) % 64) % 64);
  u8* mid = reinterpret_cast<u8*>(pad) + padBytes;
  if (narrow(p.b)) {
    auto* narrowSums = reinterpret_cast<u16*>(sums);
    columnsPassNarrow(p.from->data(), p.from->stride(), 0, h, one, ss, a1, b1, p.b, ss, narrowSums);
    columnsPassNarrow(one, ss, a1, h, two, ss, a2, b2, p.b, ss, narrowSums);
    columnsPassNarrow(two, ss, a2, h, one, ss, y0, y1, p.b, ss, narrowSums);
  } else {
    columnsPass(p.from->data(), p.from->stride(), 0, h, one, ss, a1, b1, p.b, ss, sums);
    columnsPass(one, ss, a1, h, two, ss, a2, b2, p.b, ss, sums);
    columnsPass(two, ss, a2, h, one, ss, y0, y1, p.b, ss, sums);
  }
  auto src = [&](int y) { return one + static_cast<std::ptrdiff_t>(y - y0) * ss; };
  auto dst = [&](int y) { return p.out.data() + static_cast<std::ptrdiff_t>(y) * p.out.stride(); };
  int y = y0;
#ifdef QUOR_AVX2
  if (hasAvx2()) {
    if (rowsDirect(p.b, src(y0), ss, dst(y0), p.out.stride(), y1 - y0, w, reinterpret_cast<u8*>(pad), mid))
      return true;
    for (; y + 1 < y1; y += 2)
      rowPairPasses(src(y), src(y + 1), dst(y), dst(y + 1), w, p.b, pad, mid, mid + ss);
  }
#endif
  for (; y < y1; ++y) rowPasses(src(y), dst(y), w, p.b, pad, mid);
  return true;
}

// A band of rows of one pass.
struct Band {
  const Pass* pass;
  int y0, y1;
};

// The bands of passes, each pass's out made first (false when one cannot be had). Alone, or
// in place, where a band would overwrite rows the next one still reads, a pass is one band.
bool bandsOf(std::vector<Pass>& passes, bool alone, std::vector<Band>& bands) {
  for (Pass& p : passes) {
    const int w = p.from->width(), h = p.from->height();
    p.b = std::max(1, p.b | 1);
    if (!p.out) p.out = fx::Image::create(w, h);
    if (!p.out) return false;
    const int band = alone || p.out == *p.from ? h : kBand;
    for (int y = 0; y < h; y += band) bands.push_back({&p, y, std::min(h, y + band)});
  }
  return true;
}

void runBands(const std::vector<Band>& bands, int threads, std::atomic<bool>& ok) {
  share(static_cast<int>(bands.size()), threads, [&](int i) {
    // Each thread's room is kept for its next bands, its pages mapped already.
    thread_local Scratch scratch;
    const Band& b = bands[static_cast<size_t>(i)];
    if (!bandPasses(*b.pass, b.y0, b.y1, scratch)) ok = false;
    scratch.trim(8u << 20);
  });
}

// Sums of four rows, byte by byte (at most 4 × 255).
QUOR_VECTOR_CLONES
void sumRows(const u8* r0, const u8* r1, const u8* r2, const u8* r3, std::uint16_t* out, int n) {
  for (int j = 0; j < n; ++j) out[j] = static_cast<std::uint16_t>(r0[j] + r1[j] + r2[j] + r3[j]);
}

// Each output pixel the rounded sixteenth of the column sums of four neighbouring pixels.
void meanOfFours(const std::uint16_t* acc, u8* out, int qw) {
#if defined(__SSE2__)
  const __m128i round = _mm_set1_epi16(8);
  for (int ox = 0; ox < qw; ++ox) {
    const auto* a = reinterpret_cast<const __m128i*>(acc + static_cast<size_t>(ox) * 16);
    __m128i v = _mm_add_epi16(_mm_loadu_si128(a), _mm_loadu_si128(a + 1));  // pixels 0 + 2, 1 + 3
    v = _mm_add_epi16(v, _mm_srli_si128(v, 8));
    v = _mm_srli_epi16(_mm_add_epi16(v, round), 4);
    const u32 px = static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    std::memcpy(out + ox * 4, &px, 4);
  }
#else
  for (int ox = 0; ox < qw; ++ox) {
    const std::uint16_t* a = acc + static_cast<size_t>(ox) * 16;
    for (int c = 0; c < 4; ++c)
      out[ox * 4 + c] = static_cast<u8>((a[c] + a[4 + c] + a[8 + c] + a[12 + c] + 8) >> 4);
  }
#endif
}

#ifdef QUOR_AVX2
// Neighbouring pixels' channels of 8 pixels summed in pairs, as 16-bit lanes: in each 128-bit
// lane the four pixels are regrouped channel by channel, then added two by two.
__attribute__((target("avx2"))) inline __m256i pairSums(const u8* r) {
  const __m256i planar = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                                          5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r)), planar),
                              _mm256_set1_epi8(1));
}

// The two output pixels of 8 pixels of the four rows, one a lane, as 32-bit channels.
__attribute__((target("avx2"))) inline __m256i twoMeans(const u8* r0, const u8* r1, const u8* r2, const u8* r3) {
  const __m256i rows =
      _mm256_add_epi16(_mm256_add_epi16(pairSums(r0), pairSums(r1)), _mm256_add_epi16(pairSums(r2), pairSums(r3)));
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(rows, _mm256_set1_epi16(1)), _mm256_set1_epi32(8)), 4);
}

// Output pixels of a quarter-size row from its four input rows, four a step, while input is
// left beyond them; returns how many.
__attribute__((target("avx2"))) int quarterRowAvx2(const u8* r0, const u8* r1, const u8* r2, const u8* r3,
                                                   u8* out, int w) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
  int ox = 0;
  for (; (ox + 4) * 4 < w; ox += 4) {
    const int at = ox * 16;
    const __m256i v = _mm256_packs_epi32(twoMeans(r0 + at, r1 + at, r2 + at, r3 + at),
                                         twoMeans(r0 + at + 32, r1 + at + 32, r2 + at + 32, r3 + at + 32));  // 0 2 | 1 3
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(v, v), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ox * 4), _mm256_castsi256_si128(bytes));
  }
  return ox;
}
#endif

// Rows [oy0, oy1) of a quarter-size copy: every pixel the mean of a 4 × 4 block, edge pixels
// repeated where the image does not divide by 4.
bool quarterRows(const fx::Image& src, fx::Image& q, int oy0, int oy1) {
  const int w = src.width(), h = src.height();
  const u8* s = src.data();
  const int ss = src.stride();
  const int qw = q.width(), ds = q.stride();
  std::unique_ptr<std::uint16_t[]> acc(new (std::nothrow) std::uint16_t[static_cast<size_t>(qw) * 16]);
  if (!acc) return false;
  const int full = std::min(w, qw * 4);
  for (int oy = oy0; oy < oy1; ++oy) {
    auto row = [&](int k) { return s + static_cast<std::ptrdiff_t>(std::min(oy * 4 + k, h - 1)) * ss; };
    u8* out = q.data() + static_cast<std::ptrdiff_t>(oy) * ds;
    int done = 0;  // output pixels
#ifdef QUOR_AVX2
    if (hasAvx2()) done = quarterRowAvx2(row(0), row(1), row(2), row(3), out, full);
#endif
    // The rest, at least the last input column, through the column sums.
    const int x0 = done * 4;
    sumRows(row(0) + x0 * 4, row(1) + x0 * 4, row(2) + x0 * 4, row(3) + x0 * 4, acc.get(), (full - x0) * 4);
    for (int x = full; x < qw * 4; ++x)  // repeat the last column
      for (int c = 0; c < 4; ++c)
        acc[static_cast<size_t>(x - x0) * 4 + c] = acc[static_cast<size_t>(w - 1 - x0) * 4 + c];
    meanOfFours(acc.get(), out + done * 4, qw - done);
  }
  return true;
}

// The image of slot when it has size w × h, else a new one there; false when none can be had.
bool sized(fx::Image& slot, int w, int h) {
  if (!slot || slot.width() != w || slot.height() != h) slot = fx::Image::create(w, h);
  return static_cast<bool>(slot);
}

void quarter(const fx::Image& src, fx::Image& q, int threads, std::atomic<bool>& ok) {
  share((q.height() + kRowStrip - 1) / kRowStrip, threads, [&](int i) {
    if (!quarterRows(src, q, i * kRowStrip, std::min(q.height(), (i + 1) * kRowStrip))) ok = false;
  });
}

// A half-size copy: every pixel the mean of a 2 × 2 block.
void half(const fx::Image& src, fx::Image& q, int threads) {
  const int w = src.width(), h = src.height();
  const u8* s = src.data();
  const int ss = src.stride();
  share((q.height() + kRowStrip - 1) / kRowStrip, threads, [&](int i) {
    for (int oy = i * kRowStrip; oy < std::min(q.height(), (i + 1) * kRowStrip); ++oy) {
      const u8* r0 = s + static_cast<std::ptrdiff_t>(oy * 2) * ss;
      const u8* r1 = s + static_cast<std::ptrdiff_t>(std::min(oy * 2 + 1, h - 1)) * ss;
      u8* out = q.data() + static_cast<std::ptrdiff_t>(oy) * q.stride();
      for (int ox = 0; ox < q.width(); ++ox) {
        const int xa = ox * 2 * 4, xb = std::min(ox * 2 + 1, w - 1) * 4;
        for (int c = 0; c < 4; ++c)
          out[ox * 4 + c] = static_cast<u8>((r0[xa + c] + r0[xb + c] + r1[xa + c] + r1[xb + c] + 2) / 4);
      }
    }
  });
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::clamp(r, 0.0, std::min(w, h) / 2);
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

long roundHalfAway(double v) {
  return std::lround(v);
}

// Pixels for the levels, whose memory is used again once the images made on it are gone: a
// fresh bitmap costs a page fault for every 4 KiB first written, and the passes write every
// pixel, so the memory need not be cleared. Each image is a surface of its own, so nothing
// drawn from an earlier one (cached on its surface) is taken for the new one.
class Kept {
 public:
  fx::Image image(int w, int h) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
    if (stride <= 0 || w <= 0 || h <= 0) return {};
    const size_t n = static_cast<size_t>(stride) * static_cast<size_t>(h);
    std::shared_ptr<Bytes> bytes;
    for (auto& b : kept_)
      if (b.use_count() == 1 && b->size == n) {
        bytes = b;
        break;
      }
    if (!bytes) {
      bytes = std::make_shared<Bytes>();
      bytes->data.reset(new (std::nothrow) u8[n]);
      if (!bytes->data) return {};
      bytes->size = n;
      std::erase_if(kept_, [](const auto& b) { return b.use_count() == 1; });
      if (kept_.size() < kKept) kept_.push_back(bytes);
    }
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(bytes->data.get(), CAIRO_FORMAT_ARGB32, w, h, stride);
    auto* hold = new std::shared_ptr<Bytes>(std::move(bytes));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &key, hold, [](void* p) {
          delete static_cast<std::shared_ptr<Bytes>*>(p);
        }) != CAIRO_STATUS_SUCCESS) {
      delete hold;
      cairo_surface_destroy(surface);
      return {};
    }
    return fx::Image::adopt(surface);
  }

 private:
  struct Bytes {
    std::unique_ptr<u8[]> data;
    size_t size = 0;
  };
  // Two sets of four levels: the one on screen and the one before it.
  static constexpr size_t kKept = 8;
  static inline const cairo_user_data_key_t key{};
  std::vector<std::shared_ptr<Bytes>> kept_;
};

// Rows a thread draws of a base at a time.
constexpr int kBaseBand = 32;

// The side of a base: the reduced side c·n and its margins e.
int baseSide(int n, double c, double e) {
  return static_cast<int>(std::max(1L, roundHalfAway(c * n + 2 * e)));
}

// A reduced base in out (made at its size): the image scaled by c into (e, e, c·W, c·H),
// clipped to its rounded shape, drawn in bands of rows.
void base(const fx::Image& reduced, int W, int H, double c, double e, double radius, fx::Image& out,
          int threads, std::atomic<bool>& ok) {
  const int bw = out.width(), bh = out.height();
  const double rw = c * W, rh = c * H;
  share((bh + kBaseBand - 1) / kBaseBand, threads, [&](int i) {
    const int y0 = i * kBaseBand, rows = std::min(kBaseBand, bh - y0);
    // Surfaces of its own over the pixels, so that no cairo object is shared between threads.
    cairo_surface_t* band =
        cairo_image_surface_create_for_data(out.data() + static_cast<std::ptrdiff_t>(y0) * out.stride(),
                                            CAIRO_FORMAT_ARGB32, bw, rows, out.stride());
    cairo_surface_t* from = cairo_image_surface_create_for_data(
        reduced.data(), CAIRO_FORMAT_ARGB32, reduced.width(), reduced.height(), reduced.stride());
    cairo_t* cr = cairo_create(band);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_translate(cr, 0, -y0);
    roundedRect(cr, e, e, rw, rh, std::min(std::min(rw, rh) / 2, radius));
    cairo_clip(cr);
    cairo_translate(cr, e, e);
    cairo_scale(cr, rw / reduced.width(), rh / reduced.height());
    cairo_set_source_surface(cr, from, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) ok = false;
    cairo_destroy(cr);
    cairo_surface_finish(band);
    cairo_surface_destroy(band);
    cairo_surface_destroy(from);
  });
}

}  // namespace

std::vector<double> sigmas(double top) {
  return {0, top / 4, 2 * top / 4, 3 * top / 4, top};
}

int boxWidth(double sigma) {
  int b = static_cast<int>(std::floor(std::sqrt(4 * sigma * sigma + 1)));
  b |= 1;
  return std::max(b, 3);
}

bool boxBlur(fx::Image& image, int b) {
  if (!image) return false;
  // The reference blur and the shadows' blur take the caller's thread alone.
  std::vector<Pass> pass{{&image, b, image}};
  std::vector<Band> bands;
  if (!bandsOf(pass, true, bands)) return false;
  cairo_surface_flush(image.surface());
  std::atomic<bool> ok = true;
  runBands(bands, 1, ok);
  cairo_surface_mark_dirty(image.surface());
  return ok;
}

double margin(const std::vector<double>& s, size_t k, double px) {
  if (k == 0 || k >= s.size()) return 0;
  return k <= 2 ? 3 * s[2] * px / 4 : 3 * s[std::min<size_t>(4, s.size() - 1)] * px / 8;
}

std::optional<std::vector<fx::Image>> levels(const fx::Image& image, const std::vector<double>& s, double px,
                                             double corner) {
  // More threads than eight gain nothing on images of this size.
  static const int threads = std::clamp(tbb::info::default_concurrency(), 1, 8);
  return levels(image, s, px, corner, threads);
}

std::optional<std::vector<fx::Image>> levels(const fx::Image& image, const std::vector<double>& s, double px,
                                             double corner, int threads) {
  if (!image || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  const int W = image.width(), H = image.height();
  std::vector<fx::Image> out{image};
  if (s.size() <= 1) return out;
  // A level 1 needs base A and a level 3 base B.
  if (s.size() == 2 || s.size() == 4) return std::nullopt;

  // The reduced images are kept for the next snapshot: their pages are then mapped already.
  static std::mutex kept;
  static fx::Image q, e, baseA, baseB;
  static Kept levelMemory;
  std::lock_guard lock(kept);
  // Every bitmap is made first, then the steps run one after the other, each shared out.
  const bool twoBases = s.size() > 4;
  const double eA = 3 * s[2] * px * 0.25, eB = twoBases ? 3 * s[4] * px * 0.125 : 0;
  if (!sized(q, (W + 3) / 4, (H + 3) / 4) || !sized(baseA, baseSide(W, 0.25, eA), baseSide(H, 0.25, eA)))
    return std::nullopt;
  if (twoBases && (!sized(e, (q.width() + 1) / 2, (q.height() + 1) / 2) ||
                   !sized(baseB, baseSide(W, 0.125, eB), baseSide(H, 0.125, eB))))
    return std::nullopt;
  std::vector<Pass> passes;
  for (size_t k = 1; k < s.size() && k <= 4; ++k) {
    const double c = k <= 2 ? 0.25 : 0.125;
    const fx::Image& from = k <= 2 ? baseA : baseB;
    passes.push_back({&from, boxWidth(s[k] * px * c), levelMemory.image(from.width(), from.height())});
  }
  std::vector<Band> bands;
  if (!bandsOf(passes, threads <= 1, bands)) return std::nullopt;
  std::vector<const fx::Image*> made{&q, &baseA};
  if (twoBases) made.insert(made.end(), {&e, &baseB});
  for (const Pass& p : passes) made.push_back(&p.out);
  cairo_surface_flush(image.surface());
  for (const fx::Image* img : made) cairo_surface_flush(img->surface());
  std::atomic<bool> ok = true;
  quarter(image, q, threads, ok);
  base(q, W, H, 0.25, eA, 0.25 * corner * px, baseA, threads, ok);
  if (twoBases) {
    half(q, e, threads);
    base(e, W, H, 0.125, eB, 0.125 * corner * px, baseB, threads, ok);
  }
  runBands(bands, threads, ok);
  for (const fx::Image* img : made) cairo_surface_mark_dirty(img->surface());
  if (!ok) return std::nullopt;
  for (Pass& p : passes) out.push_back(std::move(p.out));
  return out;
}

}  // namespace hub::Blur
