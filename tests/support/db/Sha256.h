// SHA-256 of a byte string, as lowercase hex; for checking test data
// against published digests.
#ifndef RR_TESTS_SUPPORT_DB_SHA256_H
#define RR_TESTS_SUPPORT_DB_SHA256_H

#include <cstddef>
#include <string>

std::string Sha256Hex(const void* pData, size_t nBytes);

#endif
