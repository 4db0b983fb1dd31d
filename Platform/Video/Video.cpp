// Video source back-end choice.
#include "Video/Video.h"

#include "Backend.h"

namespace {

// The order is the default order of preference: with "null" first, its black frames would be
// chosen ahead of the real decoder.
const BackendEntry<IVideoSource> kVideoSources[] = {
    {"ffmpeg", VideoSource_CreateFFmpeg, false},
    {"null", VideoSource_CreateNull, false},
};
const BackendTable<IVideoSource> kVideoSourceTable = {"CORVID_VIDEO", "video back end", kVideoSources};

}  // namespace

std::unique_ptr<IVideoSource> VideoSource_Create(const char* requested, std::string* error) {
  return Backend_Choose(kVideoSourceTable, requested, error);
}
