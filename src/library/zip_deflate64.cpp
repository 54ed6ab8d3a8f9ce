/*
 * Refuses Deflate64 data with an error, without touching its arguments.
 */
#include "library/zip_format.h"

namespace kobarin::zip::detail {

Status decode_deflate64(Source&, Sink&, bool&) { return fail("Deflate64 is not supported yet"); }

}  // namespace kobarin::zip::detail
