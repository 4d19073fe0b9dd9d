/*
 * Reads batch requests and writes clip results and progress through the JSON layer, guided by the
 * Record field lists.
 */
#include "batch/request.h"

namespace cvt::batch {

tl::expected<BatchRequest, std::string> read_batch_request(const json::Value& v) {
    return json::read_value<BatchRequest>(v);
}

std::string write_batch_clip_json(const BatchClipResult& clip) { return json::to_json(clip); }

std::string write_batch_progress_json(const BatchProgress& progress) { return json::to_json(progress); }

}  // namespace cvt::batch
