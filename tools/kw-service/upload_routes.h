// The stand-in's routes: the upload endpoints, the control endpoints and the health probe.
#pragma once

#include <httplib.h>

#include "fault_plan.h"
#include "video_store.h"

namespace kw::service {

void add_upload_routes(httplib::Server& server, VideoStore& store, FaultPlan& plan);

}  // namespace kw::service
