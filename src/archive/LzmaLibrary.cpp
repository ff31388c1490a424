// liblzma, opened by the first unpacking that decodes here (util/LazyLibrary.h): the functions
// the client calls.
#include <lzma.h>

#include "util/LazyLibrary.h"

namespace {

LazyLibrary liblzma(KELP_LZMA_SONAME);

}  // namespace

KELP_LAZY_FUNCTION(liblzma, lzma_ret, lzma_raw_decoder, (lzma_stream * stream, const lzma_filter* filters),
                   (stream, filters), LZMA_PROG_ERROR)
KELP_LAZY_FUNCTION(liblzma, lzma_ret, lzma_code, (lzma_stream * stream, lzma_action action), (stream, action),
                   LZMA_PROG_ERROR)
KELP_LAZY_PROCEDURE(liblzma, lzma_end, (lzma_stream * stream), (stream))
KELP_LAZY_FUNCTION(liblzma, uint32_t, lzma_crc32, (const uint8_t* buffer, size_t size, uint32_t crc),
                   (buffer, size, crc), 0)
