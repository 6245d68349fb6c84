// Encrypted stream throughput beside a plain loop of DES_ecb_encrypt over the same bytes.
// The stream is a secured connectable stream with the encryption adapter (chain flag 2) over a
// bottom adapter in memory, so what is measured is the adapter: collecting, encrypting in
// place and handing whole runs down. Bytes per second are plain bytes.
#include <benchmark/benchmark.h>

#include <openssl/des.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stream/connectable_object_stream.h"
#include "stream/no_medium_adapter.h"

namespace {

constexpr std::size_t kBytes = 1 << 20;
constexpr std::uint64_t kSessionKey = 0x0123456789abcdefull;

// A medium in memory: writes are counted and dropped, reads are served round a fixed run.
class MemoryMedium : public CNoMediumAdapter {
 public:
  explicit MemoryMedium(std::string source = std::string(kBytes, '\0'))
      : source_(std::move(source)) {}
  void RawWrite(const void* data, unsigned int length) override {
    benchmark::DoNotOptimize(data);
    written_ += length;
  }
  void RawRead(void* data, unsigned int length) override {
    auto* out = static_cast<char*>(data);
    while (length != 0) {
      const std::size_t n = std::min<std::size_t>(length, source_.size() - pos_);
      std::memcpy(out, source_.data() + pos_, n);
      out += n;
      length -= static_cast<unsigned int>(n);
      pos_ = (pos_ + n) % source_.size();
    }
  }
  bool Ok() override { return true; }
  bool Good() override { return true; }
  std::size_t written() const { return written_; }

 private:
  std::string source_;
  std::size_t pos_ = 0;
  std::size_t written_ = 0;
};

CConnectableObjectStream* SecuredStream(MemoryMedium* medium) {
  auto* s = new CConnectableObjectStream(medium, kChainEncryption);
  s->SetSessionKey(kSessionKey);
  s->SetStreamSecured(true);
  return s;
}

void BM_PlainDesLoop(benchmark::State& state) {
  DES_cblock key;
  for (int i = 0; i < 8; ++i) key[i] = static_cast<unsigned char>(kSessionKey >> (56 - 8 * i));
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  std::vector<unsigned char> data(kBytes, 0x5a);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBytes; i += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(&data[i]);
      DES_ecb_encrypt(block, block, &schedule, DES_ENCRYPT);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PlainDesLoop)->Unit(benchmark::kMillisecond);

// 1 MiB written as raw runs of range(0) bytes, a multiple of the block size, so that every
// run leaves the adapter at once.
void BM_EncryptedRawWrite(benchmark::State& state) {
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> data(piece, 0x5a);
  const std::size_t pieces = kBytes / piece;
  auto* medium = new MemoryMedium;
  std::unique_ptr<CConnectableObjectStream> s(SecuredStream(medium));
  CAdapter& top = *s->TopAdapter();
  for (auto _ : state) {
    for (std::size_t i = 0; i < pieces; ++i) {
      top.RawWrite(data.data(), static_cast<unsigned int>(piece));
    }
  }
  const std::size_t total = state.iterations() * pieces * piece;
  state.SetBytesProcessed(total);
  if (medium->written() != total) state.SkipWithError("bytes went missing");
}
BENCHMARK(BM_EncryptedRawWrite)->Arg(64)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// 1 MiB read as raw runs of range(0) bytes.
void BM_EncryptedRawRead(benchmark::State& state) {
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  const std::size_t pieces = kBytes / piece;
  std::vector<unsigned char> data(piece);
  std::unique_ptr<CConnectableObjectStream> s(SecuredStream(new MemoryMedium));
  CAdapter& top = *s->TopAdapter();
  for (auto _ : state) {
    for (std::size_t i = 0; i < pieces; ++i) {
      top.RawRead(data.data(), static_cast<unsigned int>(piece));
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * pieces * piece);
}
BENCHMARK(BM_EncryptedRawRead)->Arg(64)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// 1 MiB as unsigned ints through the object stream: two values per DES block.
void BM_EncryptedUnsignedInts(benchmark::State& state) {
  auto* medium = new MemoryMedium;
  std::unique_ptr<CConnectableObjectStream> s(SecuredStream(medium));
  for (auto _ : state) {
    for (unsigned int i = 0; i < kBytes / sizeof i; ++i) *s << i;
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_EncryptedUnsignedInts)->Unit(benchmark::kMillisecond);

}  // namespace
