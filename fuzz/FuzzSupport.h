// Shared set-up of the fuzz targets: silent consoles, a scratch folder for the
// save area, the collector's world that the loaders build values in, and the
// small compiled-code table the data-file inputs link against.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Nursery.h"
#include "Code/Code_Object.h"
#include "Graphics/Graphics_Render.h"
#include "Room/Room_Camera.h"
#include "Sequence/Sequence_Main.h"

namespace fuzzsupport {

// Every console goes quiet: a loader that reports each fault would spend the
// run printing.
inline void QuietConsoles() {
  static DummyConsole s_quiet;
  g_pDebugConsole = &s_quiet;
  g_pOutputConsole = &s_quiet;
  g_pQuietConsole = &s_quiet;
}

// What the room reader asks of the engine's services table (the cameras of
// its views, the sequence layer, the effect values), answered by their owners
// as in the runner; everything else stays neutral.
inline void InstallRoomServices() {
  RunServices services = EngineServices_Neutral();
  services.CCameraManager_CreateFromRoomView = CCameraManager_CreateFromRoomView;
  services.CCameraManager_CloneCamera = CCameraManager_CloneCamera;
  services.CCameraManager_RoomsRead = CCameraManager_RoomsRead;
  services.CCameraManager_AdoptDefinitionCameras = CCameraManager_AdoptDefinitionCameras;
  services.FX_IsEffectInstance = FX_IsEffectInstance;
  services.SequenceManager_AddRoomSequenceLayer = SequenceManager_AddRoomSequenceLayer;
  Run_SetServices(&services);
}

// A fresh folder for files the loaders read, made once: in memory (/dev/shm)
// where there is one, as a file written per input on disk costs a flush.
inline const std::string& ScratchFolder() {
  static const std::string s_folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && tmp[0] ? tmp : "/tmp");
    std::string pattern = base + "/corvid-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  static const bool s_removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(s_folder, ignored);
    });
    return true;
  }();
  (void)s_removedAtExit;
  return s_folder;
}

// The world the loader makes for values while one input is read: a global
// object and a root container in the oldest generation; everything the input
// made is freed when it goes.
class RuntimeWorld {
 public:
  RuntimeWorld() {
    GC_FreeAll();
    Nursery_Shutdown();
    g_ArrayTracking = true;
    g_ArrayOwner = 0;
    g_GCActive = true;
    GC_SetEnabled(true);
    GC_SetThreadSetting(false);
    GC_SetNewObjectGeneration(kGCOldestGeneration);
    TGObjectBase* global = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    g_GlobalObject = global;
    g_GCRootContainer = new GCObjectContainer();
    global->SetPropObject("@@ObjectContainer@@", g_GCRootContainer, 0);
    GC_RememberRoot(global);
    GC_SetNewObjectGeneration(0);
  }
  ~RuntimeWorld() {
    GC_FreeAll();
    Nursery_Shutdown();
  }
  RuntimeWorld(const RuntimeWorld&) = delete;
  RuntimeWorld& operator=(const RuntimeWorld&) = delete;
};

// The first input byte picks what a target reads; the rest is the input.
struct Selected {
  uint8_t which = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};
inline bool Select(const uint8_t* data, size_t size, Selected* out) {
  if (size == 0) return false;
  *out = Selected{data[0], data + 1, size - 1};
  return true;
}

}  // namespace fuzzsupport
