# DES_set_key_unchecked and DES_ecb_encrypt are deprecated in OpenSSL 3 but are what the
# encrypted stream form needs: the warning is silenced for the files that call them, no wider.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/stream/encryption_adapter.cc
  ${CMAKE_SOURCE_DIR}/tests/stream/encryption_adapter_test.cc
  ${CMAKE_SOURCE_DIR}/bench/encryption_bench.cc
  PROPERTIES COMPILE_DEFINITIONS OPENSSL_SUPPRESS_DEPRECATED)
