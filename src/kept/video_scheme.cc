#include "kept/video_scheme.h"

namespace kw::kept {

void on_video_request(App&, platform::SchemeRequest, platform::SchemeResponder respond) {
  respond(platform::SchemeResponse{404, {}, {}});
}

}  // namespace kw::kept
