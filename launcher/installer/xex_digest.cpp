/*
 * Returns the expected default.xex digest, which the build must define as VELKOR_XEX_SHA256.
 */
#include "launcher/installer/xex_digest.h"

#ifndef VELKOR_XEX_SHA256
#error "VELKOR_XEX_SHA256 must be defined by the build"
#endif

// The pointer refers to a string literal, so it stays valid for the whole run.
const char* ExpectedXexDigest() { return VELKOR_XEX_SHA256; }
