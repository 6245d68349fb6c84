// Byte-buffer reading bounded by what the chain can deliver. The object stream's CBuffer form
// (u32 size, then the bytes) is read through ReadBufferBytes, and so can any other reader that
// takes a size from outside bytes.
#pragma once

class CAdapter;
class CBuffer;

// Largest piece read at once when the medium cannot vouch for the whole size.
inline constexpr unsigned int kBufferReadChunk = 1u << 20;

// Makes `buffer` hold `size` bytes read from `a`. Storage grows only as bytes actually arrive,
// so a size far beyond the data never turns into one large allocation. When the bytes run out,
// the buffer comes back empty and the stream is failed; returns whether all bytes arrived.
bool ReadBufferBytes(CAdapter& a, CBuffer& buffer, unsigned int size);
