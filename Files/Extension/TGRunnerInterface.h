/* The table a native extension library receives: its initialise entry,
 *   void TGExtensionInitialise(const TGRunnerInterface* table, size_t size)
 * (C++ or C linkage), is called once while the game loads with this table
 * and its size, 800. The table lives only for that call: a library keeps a
 * copy of the slots it needs.
 *
 * 100 pointer-sized slots. Slot 31 is null; slots 54 and 55 point to data;
 * every other slot is a function of the runner. Values are the runner's
 * 16-byte script values (RValue), "args, i" an argument array of a
 * built-in-signature function and a 0-based index; texts are NUL-terminated
 * UTF-8; maps, lists and buffers are ds_map, ds_list and buffer indices.
 *
 * Plain C: usable from C and C++ libraries alike. */
#ifndef CORVID_TG_RUNNER_INTERFACE_H
#define CORVID_TG_RUNNER_INTERFACE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C++" {
/* Declarations without definitions are enough here, because the table passes these types by
   pointer alone. Code that wants to look inside a value or instance goes through the slots, or
   needs a full definition from elsewhere. */
struct RValue;
class CInstance;
class IBuffer;
struct HTTP_REQ_CONTEXT;
}
/* In C++ a class name is already a type name, so these aliases need no keyword, and slot
   signatures can use one spelling in both languages. */
typedef RValue TGValue;
typedef CInstance TGInstance;
typedef IBuffer TGBuffer;
typedef HTTP_REQ_CONTEXT TGRequest;
#else
/* C has no classes and keeps struct tags apart from type names, so each alias spells out struct,
   even for the two types that are classes in C++. They occur behind pointers only, so the table's
   layout is the same in both languages. */
typedef struct RValue TGValue;
typedef struct CInstance TGInstance;
typedef struct IBuffer TGBuffer;
typedef struct HTTP_REQ_CONTEXT TGRequest;
#endif

/* Callback type taken as `done` by the request slots 33 to 35. Slot 36 has this same signature, so
   a library can pass that slot's function on as its own `done`. The payload is untyped: the
   library must cast it back to the type it handed over. */
typedef int32_t (*TGRequestDone)(TGRequest* request, void* payload, int32_t* outMap);
/* Takes the request alone, without the payload argument that TGRequestDone has. Slot 37 matches
   this type, as slot 36 matches the other. */
typedef void (*TGRequestCleanup)(TGRequest* request);

/* Position is the contract. A compiled library finds a function by byte offset, slot number times
   8, so PostAsyncMap in slot 45 is read at byte 360. Inserting, removing or moving a member makes
   libraries built earlier call a different function with the wrong arguments. Changing a member's
   signature does the same harm, and no assertion below notices it, nor a swap of two function
   slots that are not pinned there. Keep the numbers in the slot comments in step with the order,
   since they are what a reader counts by. */
typedef struct TGRunnerInterface {
  /*  0 */ void (*PrintDebug)(const char* format, ...);
  /*  1 */ void (*PrintOutput)(const char* format, ...);
  /*  2 */ void (*ShowMessageBox)(const char* text);
  /*  3 */ void (*RaiseError)(const char* format, ...);
  /*  4 */ void* (*MemAlloc)(size_t size);
  /*  5 */ void* (*MemRealloc)(void* block, size_t size);
  /*  6 */ void (*MemFree)(void* block);
  /*  7 */ char* (*DuplicateText)(const char* text);
  /*  8 */ bool (*ArgBool)(TGValue* args, int i);
  /*  9 */ float (*ArgFloat)(TGValue* args, int i);
  /* 10 */ double (*ArgReal)(TGValue* args, int i);
  /* 11 */ int32_t (*ArgInt32)(TGValue* args, int i);
  /* 12 */ uint32_t (*ArgUInt32)(TGValue* args, int i);
  /* 13 */ int64_t (*ArgInt64)(TGValue* args, int i);
  /* 14 */ void* (*ArgPointer)(TGValue* args, int i);
  /* 15 */ int64_t (*ArgPointerOrNumber)(TGValue* args, int i);
  /* 16 */ const char* (*ArgText)(TGValue* args, int i);
  /* 17 */ bool (*ValueBool)(TGValue* value);
  /* 18 */ double (*ValueReal)(TGValue* value);
  /* 19 */ int64_t (*ValuePointer)(TGValue* value);
  /* 20 */ int64_t (*ValueInt64)(TGValue* value);
  /* 21 */ int32_t (*ValueInt32)(TGValue* value);
  /* 22 */ int32_t (*ValueHash)(TGValue* value);
  /* 23 */ void (*ArraySetElement)(TGValue* array, TGValue* source, TGInstance* self, int i);
  /* 24 */ bool (*ArrayGetElement)(TGValue* result, TGValue* value, TGInstance* self, int i, bool forWrite, bool grow);
  /* 25 */ void (*ValueCopy)(TGValue* destination, TGValue* source);
  /* 26 */ int32_t (*ValueKind)(TGValue* value);
  /* 27 */ void (*ValueFree)(TGValue* value);
  /* 28 */ void (*ValueSetText)(TGValue* value, const char* text);
  /* 29 */ void (*ValueMakeRealArray)(TGValue* value, int n, const double* numbers);
  /* 30 */ int32_t (*ScriptFindId)(const char* name);
  /* 31 */ void* Reserved31;
  /* 32 */ bool (*FunctionFind)(const char* name, int32_t* outIndex);
  /* 33 */ void (*HttpGet)(const char* url, TGRequestDone done, TGRequestCleanup cleanup, void* payload);
  /* 34 */ void (*HttpPost)(const char* url, const char* body, TGRequestDone done, TGRequestCleanup cleanup,
                            void* payload);
  /* 35 */ void (*HttpRequest)(const char* url, const char* method, const char* headers, const void* body,
                               TGRequestDone done, TGRequestCleanup cleanup, void* payload, int bodyLength);
  /* 36 */ int32_t (*ImageDownloadDone)(TGRequest* request, void* payload, int32_t* outMap);
  /* 37 */ void (*ImageDownloadCleanup)(TGRequest* request);
  /* 38 */ void* (*SpriteForDownload)(int32_t* outSprite, float xOrigin, float yOrigin, int32_t count, int32_t flags);
  /* 39 */ int64_t (*ClockMicroseconds)(void);
  /* 40 */ void (*SleepMicroseconds)(int64_t microseconds, bool precise);
  /* 41 */ void* (*LockCreate)(const char* name);
  /* 42 */ void (*LockDestroy)(void* lock);
  /* 43 */ bool (*LockEnter)(void* lock);
  /* 44 */ void (*LockLeave)(void* lock);
  /* 45 */ void (*PostAsyncMap)(int32_t map, int32_t eventKind);
  /* 46 */ void (*PostAsyncMapBuffer)(int32_t map, int32_t buffer, int32_t eventKind);
  /* 47 */ int32_t (*MapCreateWith)(int32_t count, ...);
  /* 48 */ bool (*MapPutReal)(int32_t map, const char* key, double value);
  /* 49 */ bool (*MapPutText)(int32_t map, const char* key, const char* text);
  /* 50 */ bool (*MapPutInt64)(int32_t map, const char* key, int64_t value);
  /* 51 */ bool (*BufferCopyOut)(int32_t buffer, void** outData, int32_t* outSize);
  /* 52 */ int32_t (*BufferCopyIn)(int32_t buffer, int32_t offset, const void* source, int32_t size, bool grow,
                                   bool wrap);
  /* 53 */ int32_t (*BufferCreate)(int32_t size, int32_t kind, int32_t alignment);
  /* 54 */ volatile bool* IdleFlag;
  /* 55 */ int32_t* RequestIdCounter;
  /* 56 */ int32_t (*ListCreate)(void);
  /* 57 */ void (*MapPutList)(int32_t map, const char* key, int32_t list);
  /* 58 */ void (*ListPushMap)(int32_t list, int32_t map);
  /* 59 */ void (*MapClear)(int32_t map);
  /* 60 */ void (*ListClear)(int32_t list);
  /* 61 */ bool (*BundleHasFile)(const char* name);
  /* 62 */ bool (*BundleFilePath)(char* out, int size, const char* name);
  /* 63 */ bool (*SaveHasFile)(const char* name);
  /* 64 */ bool (*SaveFilePath)(char* out, int size, const char* name);
  /* 65 */ bool (*Base64EncodeChecked)(const void* source, size_t length, char* destination, size_t size);
  /* 66 */ void (*ListPushInt64)(int32_t list, int64_t value);
  /* 67 */ void (*BundleAllowDirectory)(const char* path);
  /* 68 */ void (*BundleAllowFile)(const char* path);
  /* 69 */ void (*SaveAllowDirectory)(const char* path);
  /* 70 */ void (*SaveAllowFile)(const char* path);
  /* 71 */ const char* (*ValueKindName)(TGValue* value);
  /* 72 */ void (*MapPutBool)(int32_t map, const char* key, bool value);
  /* 73 */ void (*MapPutValue)(int32_t map, const char* key, TGValue* value);
  /* 74 */ void (*MapDestroy)(int32_t map);
  /* 75 */ void (*StructMake)(TGValue* value);
  /* 76 */ void (*StructSetBool)(TGValue* structValue, const char* key, bool value);
  /* 77 */ void (*StructSetReal)(TGValue* structValue, const char* key, double value);
  /* 78 */ void (*StructSetInt)(TGValue* structValue, const char* key, int32_t value);
  /* 79 */ void (*StructSetValue)(TGValue* structValue, const char* key, TGValue* value);
  /* 80 */ void (*StructSetText)(TGValue* structValue, const char* key, const char* text);
  /* 81 */ bool (*BundleListCoversDirectory)(const char* path);
  /* 82 */ bool (*SaveListAllows)(const char* path);
  /* 83 */ void (*BundleListAdd)(const char* path, bool isDirectory);
  /* 84 */ bool (*DirectoryExists)(const char* path);
  /* 85 */ TGBuffer* (*BufferObject)(int32_t buffer);
  /* 86 */ int32_t (*BufferPosition)(TGBuffer* buffer);
  /* 87 */ void* (*BufferData)(TGBuffer* buffer);
  /* 88 */ const char* (*SavePrefix)(void);
  /* 89 */ void (*StructSetInt32)(TGValue* structValue, const char* key, int32_t value);
  /* 90 */ void (*StructSetInt64)(TGValue* structValue, const char* key, int64_t value);
  /* 91 */ TGValue* (*StructFindMember)(TGValue* structValue, const char* key);
  /* 92 */ int32_t (*StructMemberNames)(TGValue* structValue, const char** outNames, int32_t* inOutCount);
  /* 93 */ TGValue* (*ArgStruct)(TGValue* args, int i);
  /* 94 */ void (*OptionValue)(TGValue* result, const char* package, const char* option);
  /* 95 */ const char* (*OptionText)(const char* package, const char* option);
  /* 96 */ double (*OptionReal)(const char* package, const char* option);
  /* 97 */ bool (*HeaderBit16)(void);
  /* 98 */ int32_t (*ArrayLength)(TGValue* value);
  /* 99 */ const char* (*PackageVersionText)(const char* package);
} TGRunnerInterface;

#ifdef __cplusplus
/* 100 slots of 8 bytes give 800, so this holds only where pointers are 8 bytes wide; with 4-byte
   pointers the size would be 400 and the build stops. The size alone cannot show a slot dropped in
   one place and added in another, which is why some offsets are pinned as well. */
static_assert(sizeof(TGRunnerInterface) == 800, "the runner interface is 100 pointer slots");
/* Byte 248. The null slot still takes up its 8 bytes; deleting it as unused would pull
   ScriptFindId's followers forward, so that FunctionFind landed in slot 31. */
static_assert(offsetof(TGRunnerInterface, Reserved31) == 31 * 8, "slot 31");
/* Byte 432. This slot is a data pointer among function pointers, so a shift here would have a
   library read code bytes as a flag, or call the flag's address. The pointee is volatile, so a
   library's compiler rereads it at each access instead of keeping an old value. */
static_assert(offsetof(TGRunnerInterface, IdleFlag) == 54 * 8, "slot 54");
/* Byte 440. Both data slots have the same size, so swapping them would pass the size check, yet a
   library would then use a bool as a 32-bit counter. */
static_assert(offsetof(TGRunnerInterface, RequestIdCounter) == 55 * 8, "slot 55");
/* Byte 736. Catches a slot gained or lost between 56 and 91, even when a later change brings the
   total back to 800. */
static_assert(offsetof(TGRunnerInterface, StructMemberNames) == 92 * 8, "slot 92");
/* Byte 792, the last slot: 792 + 8 = 800, so nothing follows it. A member appended after it would
   pass this check but fail the size check. */
static_assert(offsetof(TGRunnerInterface, PackageVersionText) == 99 * 8, "slot 99");
#else
/* The C spelling, available from C11 on. It checks the total only; the pinned offsets are tested
   when the header is compiled as C++, over the same member list. */
_Static_assert(sizeof(TGRunnerInterface) == 800, "the runner interface is 100 pointer slots");
#endif

#endif
