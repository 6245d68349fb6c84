// Writes a string and a number through a file object stream of the Kestrix library, reads them
// back and prints them: stream_value [FILE] (default value.kxs).
#include <fstream>
#include <iostream>
#include <string>

#include "kestrix_version.h"
#include "stream/file_object_stream.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "value.kxs";
  {
    // The stream owns the file: destroying it flushes and closes the file.
    CFileObjectStream out(new std::fstream(path, std::ios::out | std::ios::binary | std::ios::trunc));
    out << std::string("schedule") << 20261221u;
    if (!out.Ok()) return 1;
  }
  CFileObjectStream in(new std::fstream(path, std::ios::in | std::ios::binary));
  std::string text;
  unsigned int number = 0;
  in >> text >> number;
  if (!in.Ok()) return 1;
  std::cout << text << " " << number << " (libkestrix " << kKestrixVersion << ")\n";
  return 0;
}
