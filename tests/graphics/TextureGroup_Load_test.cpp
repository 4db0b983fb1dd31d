// Texture groups and the load manager: page requests step by step, group
// loads and their statuses, unloading, the messages and sprite requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "graphics/TextureTestSupport.h"
#include "support/TestPatience.h"

namespace {

using TextureGroupLoad = TextureTest;

// The length comes from strlen, so the terminating zero is not part of the bytes. The text must
// not start with "RAW " where a test needs data that no decoder takes.
std::vector<uint8_t> GroupPageBytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// The three pages cover the three ways a name is built. A group without a directory gives group
// name, underscore and groupFileNumber, so "level" with 3 becomes level_3.tex. A directory goes in
// front of the same name. A page in no group ignores its groupFileNumber of 1 and takes the 2 it
// has as the third page made here.
TEST_F(TextureGroupLoad, PageFileNames) {
  const int32_t plain = Page(false, 3);
  const int32_t inFolder = Page(false, 7);
  const int32_t alone = Page(false, 1);
  Group("level", kTextureGroupDynamic, {plain});
  Group("ui", kTextureGroupDynamic, {inFolder}, "pages/ui");
  struct Case {
    int32_t slot;
    const char* name;
  } cases[] = {{plain, "level_3.tex"}, {inFolder, "pages/ui/ui_7.tex"}, {alone, "texture_2.tgtex"}};
  for (const Case& c : cases) {
    char name[260];
    TextureGroup_PageFileName(Texture_Get(c.slot), name, sizeof name);
    EXPECT_STREQ(name, c.name);
  }
  // An empty directory counts as none.
  g_TextureGroups[0].directory = "";
  char name[260];
  TextureGroup_PageFileName(Texture_Get(plain), name, sizeof name);
  EXPECT_STREQ(name, "level_3.tex");
  // A name longer than the buffer is cut, never overrun.
  char small[8];
  // Eight bytes hold seven characters and the terminating zero, so "pages/ui/ui_7.tex" is cut
  // after "pages/u".
  TextureGroup_PageFileName(Texture_Get(inFolder), small, sizeof small);
  EXPECT_STREQ(small, "pages/u");
}

// One page request stepped frame by frame: the states it passes through.
TEST_F(TextureGroupLoad, PageRequestStates) {
  const std::vector<uint8_t> raw = TextureRawImage(16, 8);
  const std::vector<uint8_t> unknown = GroupPageBytes("not an image at all");
  // The states are the raw numbers seen after each step. Comparing the two raw page rows shows
  // that fetching adds the steps 3 and 7 to the path 1, 5, 8, 10. A page that is already resident
  // skips reading and decoding and goes from 1 straight to 7. Every path ends in 10, the finished
  // state, also after a cancel (9) or a failed decode (12).
  struct Case {
    const char* what;
    const std::vector<uint8_t>* file;  // in the save area; null: none
    bool fetch, cancel, resident;
    std::vector<int32_t> states;
    bool result, loadError;
  } cases[] = {
      // A stored page image that is not decoded by a job is made from the data at once.
      {"raw page, fetch", &raw, true, false, false, {1, 3, 5, 7, 8, 10}, true, false},
      {"raw page, no fetch", &raw, false, false, false, {1, 5, 8, 10}, true, false},
      {"undecodable page", &unknown, true, false, false, {1, 3, 5, 12, 10}, false, true},
      {"cancelled", &raw, true, true, false, {1, 9, 10}, true, false},
      {"already resident", nullptr, true, false, true, {1, 7, 8, 10}, true, false},
  };
  for (const Case& c : cases) {
    // The page list keeps growing from case to case, so its size gives each page a new file
    // number: pages_0.tex for the first case, pages_1.tex for the second. A file left by an
    // earlier case can therefore not be picked up by a later one.
    const int32_t slot = Page(c.resident, static_cast<int32_t>(g_PageTextures.size()));
    Group("pages", kTextureGroupDynamic, {slot});
    if (c.file) WriteFile("save", "pages_" + std::to_string(Texture_Get(slot)->groupFileNumber) + ".tex", *c.file);
    TextureLoadRequest* r = manager->NewTextureRequest(slot, c.fetch);
    // The flag is set before the first step. The cancelled request still passes through state 1
    // and only then turns to 9, which is why its list does not start with 9.
    r->cancel = c.cancel ? 1 : 0;
    std::vector<int32_t> states;
    bool result = false;
    // The longest expected path takes six steps. The limit of 16 ends the loop for a request that
    // never finishes, and the comparison of the lists then reports it. The value kept in result is
    // that of the last step.
    for (int i = 0; i < 16 && r->state != kTexReqFinished; ++i) {
      result = manager->ProcessTextureRequest(r, true);
      states.push_back(r->state);
    }
    EXPECT_EQ(states, c.states) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(Texture_Get(slot)->loadError != 0, c.loadError) << c.what;
    // A cancel is not an error: it leaves loadError at zero, but the slot gets no texture of its
    // own either.
    EXPECT_EQ(OwnsTexture(slot), !c.cancel && !c.loadError) << c.what;
    // Page() gave the slot a width of 8, so 16 can only have come from the image in the file. The
    // resident case is left out because its image is 8 wide.
    if (OwnsTexture(slot) && !c.resident) {
      EXPECT_EQ(Texture_Get(slot)->width, 16) << c.what;
    }
    manager->Update();  // retires it
    EXPECT_EQ(manager->TextureRequestCount(), 0) << c.what;
    // The next case adds a "pages" group of its own. The slots of earlier cases stay in the table
    // but belong to no group any more.
    g_TextureGroups.clear();
  }
  // A slot that does not exist.
  TextureLoadRequest* r = manager->NewTextureRequest(999, true);
  // A missing slot takes two steps: the first only records that there is none and returns true,
  // the second finishes the request and returns false.
  EXPECT_TRUE(manager->ProcessTextureRequest(r, true));
  EXPECT_EQ(r->state, kTexReqNoSlot);
  EXPECT_FALSE(manager->ProcessTextureRequest(r, true));
  EXPECT_EQ(r->state, kTexReqFinished);
  manager->Update();
}

// The request keeps a slot index across frames, so every step has to look the slot up again. Here
// the slot exists for the first step and is gone before the second, which must notice this instead
// of going on with what the first step found.
TEST_F(TextureGroupLoad, ARequestOutlivingTheTableTouchesNoFreedSlot) {
  const int32_t slot = Page(false);
  WriteFile("save", "texture_0.tgtex", TextureRawImage(4, 4));
  TextureLoadRequest* r = manager->NewTextureRequest(slot, true);
  manager->ProcessTextureRequest(r, true);
  ASSERT_EQ(r->state, kTexReqStart);
  Texture_FreeAll();  // shutdown, or a new game's table
  manager->ProcessTextureRequest(r, true);
  EXPECT_EQ(r->state, kTexReqNoSlot);
  UpdateUntilIdle();
  EXPECT_EQ(manager->TextureRequestCount(), 0);
}

TEST_F(TextureGroupLoad, AMissingPageFileFailsItsRequestAndItsGroup) {
  const int32_t slot = Page(false);
  const int32_t group = Group("gone", kTextureGroupDynamic, {slot});
  // With the last argument false the load is carried out inside the call, so the missing file
  // shows in the return value, on the page and on the group without any Update().
  ASSERT_FALSE(manager->LoadGroup(group, true, false)) << "at once: no file";
  EXPECT_EQ(Texture_Get(slot)->loadError, -1);
  EXPECT_TRUE(g_TextureGroups[0].failed);
  EXPECT_EQ(TextureGroup_GetStatus(group), 0);

  // Queued: the file is read on a worker from the program folder, and the
  // request ends as failed when it is not there.
  Texture_Get(slot)->loadError = 0;
  TextureLoadRequest* r = manager->NewTextureRequest(slot, true);
  // The id is taken while the request surely exists. Once Update() runs, the manager may retire
  // the request, so from here on it is looked up by id and the pointer r is not used after the
  // next step.
  const int32_t id = r->id;
  manager->ProcessTextureRequest(r, true);
  manager->Update();
  while (!testpatience::Expired()) {
    {
      // The lock covers both the lookup and the reading of the state, because the pointer found is
      // only good while the manager cannot change its list. It is released before the sleep, so
      // that the worker can get on with the read.
      MutexGuard lock(manager->GetLock());
      TextureLoadRequest* q = manager->FindTextureRequest(id);
      // Waiting ends when the request has left the reading state or is gone altogether. Either may
      // be seen first, depending on how fast the worker is.
      if (!q || q->state != kTexReqReading) break;
    }
    ::usleep(1000);
  }
  UpdateUntilIdle();
  EXPECT_EQ(manager->TextureRequestCount(), 0);
  // The test reset this to 0 before queueing, so the -1 comes from the queued path and not from
  // the group load above.
  EXPECT_EQ(Texture_Get(slot)->loadError, -1);
}

// Both places hold art_0.tex, told apart by size: 4 x 4 in the bundle, 32 x 16 in the save area.
// The inverse width must follow the image too, from the 1/8 set by Page() to 1/32.
TEST_F(TextureGroupLoad, APageInTheSaveAreaWinsOverTheProgramFolder) {
  const int32_t slot = Page(false);
  const int32_t group = Group("art", kTextureGroupDynamic, {slot});
  WriteFile("bundle", "art_0.tex", TextureRawImage(4, 4));
  WriteFile("save", "art_0.tex", TextureRawImage(32, 16));
  ASSERT_TRUE(manager->LoadGroup(group, false, false));
  EXPECT_EQ(Texture_Get(slot)->width, 32);
  EXPECT_EQ(Texture_Get(slot)->height, 16);
  EXPECT_FLOAT_EQ(Texture_Get(slot)->invGpuWidth, 1.0f / 32);
}

TEST_F(TextureGroupLoad, AGroupIsLoadedThenFetched) {
  const int32_t a = Page(false, 0);
  const int32_t b = Page(false, 1);
  const int32_t group = Group("world", kTextureGroupDynamic, {a, b});
  WriteFile("save", "world_0.tex", TextureRawImage(8, 8));
  WriteFile("save", "world_1.tex", TextureRawImage(8, 8));
  EXPECT_EQ(TextureGroup_GetStatus(group), 0);
  EXPECT_STREQ(TextureGroup_StatusText(group), "Unloaded");

  // True means the load was accepted, not that it is done. The same call returns false while that
  // request is running, without adding another, and true again once there is nothing left to do.
  ASSERT_TRUE(manager->LoadGroup(group, true, true));
  EXPECT_FALSE(manager->LoadGroup(group, true, true)) << "a second load while the first runs";
  EXPECT_EQ(manager->GroupRequestCount(), 1);
  EXPECT_EQ(TextureGroup_GetStatus(group), 1);
  EXPECT_STREQ(TextureGroup_StatusText(group), "Loading");

  // Every frame moves each request one step; the status only goes up, and
  // passes 2 (every page resident) before 3 (every page on the GPU).
  std::vector<int32_t> seen;
  // Only changes of the status are noted, so the number of frames spent in each does not matter. A
  // jump from 1 to 3 or a step back would still make the list differ.
  for (int frame = 0; frame < 16 && manager->GroupRequestCount() > 0; ++frame) {
    manager->Update();
    const int32_t status = TextureGroup_GetStatus(group);
    if (seen.empty() || seen.back() != status) seen.push_back(status);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(manager->TextureRequestCount() + manager->GroupRequestCount(), 0);
  EXPECT_STREQ(TextureGroup_StatusText(group), "Fetched");
  EXPECT_TRUE(manager->LoadGroup(group, true, true)) << "already loaded and fetched";
  EXPECT_EQ(manager->GroupRequestCount(), 0);
}

TEST_F(TextureGroupLoad, ResidentPagesBecomeFetchedWhenTheirGPUObjectsAreMade) {
  const int32_t a = Page(false, 0);
  const int32_t b = Page(false, 1);
  const int32_t group = Group("menu", kTextureGroupDynamic, {a, b});
  WriteFile("save", "menu_0.tex", TextureRawImage(8, 8));
  WriteFile("save", "menu_1.tex", TextureRawImage(8, 8));
  // Loading without a fetch puts the images in memory but makes no GPU objects, so the group stops
  // at 2. Its status is that of the page that is furthest behind.
  ASSERT_TRUE(manager->LoadGroup(group, false, false));
  EXPECT_EQ(TextureGroup_GetStatus(group), 2);
  GR_Texture_Prefetch(Texture_Get(a)->texture);
  EXPECT_EQ(TextureGroup_GetStatus(group), 2) << "one page still without GPU objects";
  GR_Texture_Prefetch(Texture_Get(b)->texture);
  EXPECT_EQ(TextureGroup_GetStatus(group), 3);
}

TEST_F(TextureGroupLoad, UnloadingFreesThePagesAndCancelsTheLoad) {
  const int32_t a = Page(false, 0);
  const int32_t group = Group("cave", kTextureGroupDynamic, {a});
  WriteFile("save", "cave_0.tex", TextureRawImage(8, 8));
  ASSERT_TRUE(manager->LoadGroup(group, false, false));
  ASSERT_TRUE(OwnsTexture(a));

  // The page is resident already, but its GPU objects are still to be made, so this call has work
  // to queue. That gives the unload below a running request to cancel.
  ASSERT_TRUE(manager->LoadGroup(group, true, true));  // fetch: a request runs
  ASSERT_TRUE(manager->UnloadGroup(group));
  EXPECT_FALSE(OwnsTexture(a));
  ASSERT_NE(Texture_Get(a), nullptr) << "a page slot stays";
  EXPECT_FALSE(g_TextureGroups[0].loaded);
  {
    MutexGuard lock(manager->GetLock());
    // Unloading frees the page at once but only marks the request. It stays in the list until a
    // later Update() retires it, and it must not bring the page back, hence the status of 0 at the
    // end.
    TextureGroupLoadRequest* r = manager->FindGroupRequest(group, false);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->cancel);
  }
  UpdateUntilIdle();
  EXPECT_EQ(manager->GroupRequestCount(), 0);
  EXPECT_EQ(TextureGroup_GetStatus(group), 0);
}

// The group table holds one group, index 0, so 7 and -1 lie beyond its two ends. Loading a default
// group prints a message yet returns true, while unloading it prints one and returns false.
TEST_F(TextureGroupLoad, RefusalsAndTheirMessages) {
  const int32_t page = Page(true);
  const int32_t fixed = Group("Default", kTextureGroupDefault, {page});
  struct Case {
    const char* what;
    bool load;
    int32_t group;
    bool result;
    const char* message;
  } cases[] = {
      {"load unknown", true, 7, false, "TextureLoadManager::LoadGroup(): Texture group with index 7 not found\n"},
      {"load default", true, fixed, true,
       "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"Default\" is "
       "of type Default\n"},
      {"unload unknown", false, -1, false,
       "TextureLoadManager::UnloadGroup(): Texture group with index -1 not found\n"},
      {"unload default", false, fixed, false,
       "TextureLoadManager::UnloadGroup(): Texture group Default is in WAD and can't be unloaded\n"},
  };
  for (const Case& c : cases) {
    // The captured text is compared as a whole, so output left from the case before would make the
    // next one fail.
    consoles.text.clear();
    const bool result = c.load ? manager->LoadGroup(c.group, true, true) : manager->UnloadGroup(c.group);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(consoles.text, c.message) << c.what;
  }
  EXPECT_TRUE(OwnsTexture(page)) << "a default group keeps its pages";
  // A default group counts as loaded, but its page has no GPU objects yet: 2, not 3. An index
  // without a group gives -1, which differs from the 0 of an unloaded group.
  EXPECT_EQ(TextureGroup_GetStatus(fixed), 2);
  EXPECT_EQ(TextureGroup_GetStatus(5), -1);
  int32_t index = -1;
  // The lookup ignores case. The index starts at -1 so that the 0 checked next must have been
  // written by the call.
  EXPECT_EQ(TextureGroup_Find("DEFAULT", &index), &g_TextureGroups[0]);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(TextureGroup_Find("nope", &index), nullptr);
  EXPECT_EQ(TextureGroup_FindByTexture(page), &g_TextureGroups[0]);
}

TEST_F(TextureGroupLoad, SynchronousModeLoadsAPageWhenItIsDrawn) {
  const int32_t slot = Page(false);
  WriteFile("bundle", "texture_0.tgtex", TextureRawImage(8, 2));
  manager->m_asynchronous = 0;
  CTexture* t = Texture_GetForDraw(slot);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->borrowed);
  // Page() set a height of 4 and the file has 2, so the page was read during the draw call. The
  // width would prove nothing, being 8 in both.
  EXPECT_EQ(t->height, 2);
  EXPECT_EQ(manager->TextureRequestCount(), 0) << "carried out at once, not queued";
}

// Sprite requests: what each end posts as the "Image Loaded" status.
std::vector<int32_t> s_posted;
// The hooks are plain functions without access to the test's locals, so each case passes them its
// answers through these variables.
bool s_spriteThere = true;
bool s_buildWorks = true;
bool SpriteThere(int32_t) { return s_spriteThere; }
bool BuildSprite(int32_t, SpriteLoadRequest*) { return s_buildWorks; }
void PostStatus(const SpriteLoadRequest*, int32_t status) { s_posted.push_back(status); }

// An orphaned request posts -2 although the sprite lookup would succeed, and a cancelled one posts
// nothing at all. States 2 and 4 post -3 even with the sprite there, unless a cancel silences
// them.
TEST_F(TextureGroupLoad, SpriteRequestsPostTheirStatus) {
  TextureLoadSpriteHooks hooks;
  hooks.exists = SpriteThere;
  hooks.complete = BuildSprite;
  hooks.post = PostStatus;
  TextureLoadManager_SetSpriteHooks(hooks);
  struct Case {
    const char* what;
    int32_t state;  // set by the sprite code's handlers
    bool cancel, gone, exists, builds;
    std::vector<int32_t> posted;
  } cases[] = {
      {"built", 6, false, false, true, true, {0}},
      {"sprite deleted meanwhile", 6, false, true, true, true, {-2}},
      {"cancelled", 6, true, false, true, true, {}},
      {"sprite missing", 6, false, false, false, true, {-3}},
      {"download failed", 13, false, false, true, true, {-4}},
      {"decode failed", 14, false, false, true, true, {-5}},
      {"build failed", 6, false, false, true, false, {-6}},
      {"skeleton pages", 2, false, false, true, true, {-3}},
      {"skeleton pages to decode", 4, false, false, true, true, {-3}},
      {"skeleton decode cancelled", 4, true, false, true, true, {}},
  };
  for (const Case& c : cases) {
    s_posted.clear();
    s_spriteThere = c.exists;
    s_buildWorks = c.builds;
    SpriteLoadRequest* r = manager->NewSpriteRequest();
    r->spriteIndex = 4;
    r->frameCount = 1;
    // Success is read off the expected posts. BuildSprite takes nothing over from the request, so
    // a buffer given to the built case would be left without an owner. In the other cases the
    // manager has to release it.
    const bool built = c.posted == std::vector<int32_t>{0};
    // The request owns its data until a built sprite takes it.
    if (!built) r->data = static_cast<uint8_t*>(MemoryManager_Alloc(16, __FILE__, __LINE__, true));
    manager->AddSpriteRequest(r);
    ASSERT_EQ(manager->SpriteRequestCount(), 1);
    {
      // The cancel flag, the orphan mark and the state change under one lock, so the manager never
      // sees a half-prepared request. The orphan mark goes by sprite index, which is why it is
      // given the same 4 as the request.
      MutexGuard lock(manager->GetLock());
      r->cancel = c.cancel ? 1 : 0;
      if (c.gone) manager->MarkSpriteRequestsOrphaned(4);
      r->state = c.state;
    }
    UpdateUntilIdle();
    EXPECT_EQ(manager->SpriteRequestCount(), 0) << c.what;
    EXPECT_EQ(s_posted, c.posted) << c.what;
  }
}

}  // namespace
