// The ds built-ins: scripts reach the six containers (Support/) by handle.
// A handle is a typed reference (type code << 32 | slot index); a plain
// number is taken as the index. Every built-in that takes a handle checks it
// against the kind's slot table and does nothing more when it is bad.
//
// Sections: common pieces, general, stack, queue, list, map, priority, grid,
// the engine-side calls, registration.
#include "Function/Function_Data_Structures.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "MemoryManager/MemoryManager.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueWalk.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Motion/Motion_Grid.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_Json.h"

// File-local names live in their own namespace: the engine is compiled in
// batches that share one anonymous namespace.
namespace ds_builtins {
namespace {

// ---------------------------------------------------------------------------
// Common pieces.

// The container named by argument i, null (after the reader's report) when
// the handle is of another kind, out of range or names a free slot.
// A live handle of the kind is taken straight from the table; anything else
// goes through the general reader, which reports what is wrong.
// The reader's path stays out of line so that the live-handle test inlines
// into every built-in (ds_map_find_value is called in tight script loops).
template <typename T>
[[gnu::noinline]] T* ArgDsSlow(const RValue* args, int32_t i, int32_t typeCode, const DsSlotTable<T>& table,
                               int32_t* indexOut) {
  // The reader is not a template, so the slots go to it as untyped pointers together with the
  // table's size. Its answer is then looked up again through the typed table, which turns a
  // refused handle into the null that callers test for.
  const int32_t index = Arg_GetRefInRange(args, i, typeCode, table.m_count,
                                          reinterpret_cast<void* const*>(table.m_pSlots), false, false);
  // Written before the lookup, so the index is filled in even when the container comes back null.
  // Callers must test the pointer first and use the index after that.
  if (indexOut) *indexOut = index;
  return table.Get(index);
}
template <typename T>
[[gnu::always_inline]] inline T* ArgDs(const RValue* args, int32_t i, int32_t typeCode,
                                       const DsSlotTable<T>& table, int32_t* indexOut = nullptr) {
  const RValue* arg = &args[i];
  // Both the kind and the type code have to match before the index is trusted to this table: a
  // list reference with index 3 must not pick up map 3. A plain number fails the first test and
  // takes the slow path, where it is read as an index.
  if (RValue_GetKind(arg) == VALUE_REF && RValue_RefType(arg) == typeCode) {
    if (T* live = table.Get(RValue_RefIndex(arg))) {
      if (indexOut) *indexOut = RValue_RefIndex(arg);
      return live;
    }
  }
  return ArgDsSlow(args, i, typeCode, table, indexOut);
}

// These wrappers tie a type code to its slot table. The two must belong together, because ArgDs
// compares the code and then looks the index up in the table it was given.
CDS_List* ArgList(const RValue* args, int32_t i, int32_t* index = nullptr) {
  return ArgDs(args, i, REFTYPE_DS_LIST, g_DsListTable, index);
}
[[gnu::always_inline]] inline CDS_Map* ArgMap(const RValue* args, int32_t i, int32_t* index = nullptr) {
  return ArgDs(args, i, REFTYPE_DS_MAP, g_DsMapTable, index);
}
// A width x height grid's cells within what one block sized by a script may
// take (sides not negative).
bool GridCellsFit(int32_t width, int32_t height) {
  // The product is taken in 64 bits: 65536 x 65536 is 4294967296 cells, which 32 bits would hold
  // as 0 and so let pass. Two sides of at most 2147483647 cannot overflow int64_t.
  return MemoryManager_FitsScriptBound(int64_t(width) * height, sizeof(RValue));
}

CDS_Grid* ArgGrid(const RValue* args, int32_t i, int32_t* index = nullptr) {
  return ArgDs(args, i, REFTYPE_DS_GRID, g_DsGridTable, index);
}
CDS_Stack* ArgStack(const RValue* args, int32_t i) { return ArgDs(args, i, REFTYPE_DS_STACK, g_DsStackTable); }
CDS_Queue* ArgQueue(const RValue* args, int32_t i) { return ArgDs(args, i, REFTYPE_DS_QUEUE, g_DsQueueTable); }
CDS_Priority* ArgPriority(const RValue* args, int32_t i) {
  return ArgDs(args, i, REFTYPE_DS_PRIORITY, g_DsPriorityTable);
}

// A stored value handed to the script: a counted copy without nesting marks.
// Plain kinds (numbers, booleans, undefined, references) copy as bits, here
// in line: ds_map_find_value hands back numbers in tight loops. The bit copy
// is what RValue_Assign does when the stored value is neither managed nor a
// pointer (whose copy drops the ownership flag) and the result holds nothing
// managed to release; one mask test per value decides it (a kind whose low
// five bits only look like a pointer's takes the assignment, same outcome).
[[gnu::always_inline]] inline void SetStored(RValue* result, const RValue* stored) {
  // A null pointer means nothing was found, and the result stays as the caller of the built-in set
  // it up. Lookups can therefore be handed over without a test of their own.
  if (!stored) return;
  constexpr uint32_t kStoredNotBits = MASK_KIND_RVALUE | (1u << VALUE_PTR);
  const uint32_t kind = stored->kind & KIND_MASK;
  // Each mask has one bit per kind, so shifting by the kind brings the wanted bit down to bit 0.
  // The & 31 keeps the shift count below 32, past which a shift is undefined, and also drops any
  // marks on the result's own kind. A 1 from either side sends the value to the full assignment.
  if ((((kStoredNotBits >> (kind & 31)) | (MASK_KIND_RVALUE >> (result->kind & 31))) & 1) == 0) {
    result->v64 = stored->v64;
    result->flags = stored->flags;
    // The masked kind is stored, so the nesting marks of the container's value stay behind on this
    // path too.
    result->kind = kind;
    return;
  }
  RValue_Assign(result, stored);
  // Clears marks that may have come across with the assignment; scripts must not receive a value
  // that still says it is nested in a container.
  result->kind &= KIND_MASK;
}
// Answers a real 1 or 0, not a boolean value. The built-ins that answer a true boolean call
// RValue_SetBool instead, so swapping the two changes the kind a script sees.
void SetFlag(RValue* result, bool b) { RValue_SetReal(result, b ? 1.0 : 0.0); }
void SetHandle(RValue* result, int32_t typeCode, int32_t index) {
  // The old value is released first, since Ds_MakeHandle is about to write over it. Failed
  // creations pass index -1 here, which gives the script a reference of the right type that names
  // no slot.
  RValue_Free(result);
  Ds_MakeHandle(result, typeCode, index);
}
// The legacy flag of the text readers: a third argument above 0.
bool LegacyArg(int32_t argc, const RValue* args) { return argc > 2 && Arg_GetInt32(args, 2) > 0; }

// Copies and frees a container's text block.
void SetText(RValue* result, char* block) { Builtin_TakeText(result, block); }

// A container's text (written since DsText_TakeTooDeep was last asked) as
// the result; a container holding an array nested past the runtime's value
// depth answers "" and the built-in's error instead, since that array would
// read back as undefined.
void SetWrittenText(RValue* result, char* block, const char* name) {
  // Asking also resets the mark, so one call here both decides the answer and leaves the state
  // ready for the next write.
  if (!DsText_TakeTooDeep()) {
    SetText(result, block);
    return;
  }
  // The block has not been handed to the result on this path, so it must be freed here or it would
  // leak. Freeing it and setting the answer come before the error, so both are done whatever the
  // error does to the script's flow.
  MemFree(block);
  RValue_SetString(result, "");
  Runtime_Error("%s :: an array nested deeper than %d levels", name, kValueMaxDepth);
}

// ---------------------------------------------------------------------------
// General.

void F_DsSetPrecision(BUILTIN_PARAMS) {
  // BUILTIN_ARGS(n) pads a short argument list, so the body may read args[0] to args[n - 1]
  // without looking at argc. An optional argument past n still needs its own argc test, as in
  // LegacyArg.
  BUILTIN_ARGS(1);
  Ds_SetPrecision(Arg_GetReal(args, 0));
}

template <typename T>
bool Live(const DsSlotTable<T>& table, int32_t index) {
  return table.Get(index) != nullptr;
}

// Answers a question, so a bad handle is not reported as the other built-ins do. The result is set
// to false first, and an unknown type or a reference of another kind simply returns with it. The
// lock is held from the start, so that a slot is not freed or filled by another thread between the
// checks.
void F_DsExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  DsMutexGuard lock;
  RValue_SetBool(result, false);
  const int32_t type = Arg_GetInt32(args, 1);
  int32_t code = 0;
  switch (type) {
    case DS_TYPE_MAP: code = REFTYPE_DS_MAP; break;
    case DS_TYPE_LIST: code = REFTYPE_DS_LIST; break;
    case DS_TYPE_STACK: code = REFTYPE_DS_STACK; break;
    case DS_TYPE_QUEUE: code = REFTYPE_DS_QUEUE; break;
    case DS_TYPE_GRID: code = REFTYPE_DS_GRID; break;
    case DS_TYPE_PRIORITY: code = REFTYPE_DS_PRIORITY; break;
    default: return;
  }
  int32_t index;
  // A reference must agree with the asked type: a list reference with index 2 asked about as a map
  // is false even when map 2 is live. A plain number carries no type, so 2 asked about as a list
  // looks at list slot 2.
  if (RValue_GetKind(&args[0]) == VALUE_REF) {
    if (RValue_RefType(&args[0]) != code) return;
    index = RValue_RefIndex(&args[0]);
  } else {
    index = Arg_GetInt32(args, 0);
  }
  bool live = false;
  // Unknown types have already returned from the first switch, so the default here can stand for
  // the priority queue. A new container kind has to be added to both switches, or it would be
  // looked up in the priority table.
  switch (type) {
    case DS_TYPE_MAP: live = Live(g_DsMapTable, index); break;
    case DS_TYPE_LIST: live = Live(g_DsListTable, index); break;
    case DS_TYPE_STACK: live = Live(g_DsStackTable, index); break;
    case DS_TYPE_QUEUE: live = Live(g_DsQueueTable, index); break;
    case DS_TYPE_GRID: live = Live(g_DsGridTable, index); break;
    default: live = Live(g_DsPriorityTable, index); break;
  }
  RValue_SetBool(result, live);
}

// ---------------------------------------------------------------------------
// ds_stack.

void F_DsStackCreate(BUILTIN_PARAMS) { SetHandle(result, REFTYPE_DS_STACK, DsStack_Create()); }
// Goes to ArgDs directly because ArgStack does not pass the index on, and DsStack_Destroy works by
// index. A slot already free is stopped by the lookup, so a second destroy is reported and does
// nothing.
void F_DsStackDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index;
  if (ArgDs(args, 0, REFTYPE_DS_STACK, g_DsStackTable, &index)) DsStack_Destroy(index);
}
void F_DsStackClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Stack* s = ArgStack(args, 0)) s->Clear();
}
// Argument 0 is the destination and argument 1 the source. Both handles must be live before
// anything is changed, so a bad source leaves the destination with its old contents.
void F_DsStackCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CDS_Stack* to = ArgStack(args, 0);
  if (!to) return;
  if (CDS_Stack* from = ArgStack(args, 1)) to->CopyFrom(from);
}
void F_DsStackSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Stack* s = ArgStack(args, 0)) RValue_SetReal(result, s->Size());
}
void F_DsStackEmpty(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Stack* s = ArgStack(args, 0)) SetFlag(result, s->IsEmpty());
}
// Only the handle is required, and the values run from argument 1 to the last one given. They go
// in from left to right: with 1, 2, 3 after the handle, 3 is pushed last. With no values the stack
// is unchanged.
void F_DsStackPush(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Stack* s = ArgStack(args, 0)) {
    for (int32_t i = 1; i < argc; ++i) s->Push(&args[i]);
  }
}
void F_DsStackPop(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Stack* s = ArgStack(args, 0)) {
    // Pop writes the value into the result itself, so SetStored is not needed and just the nesting
    // marks have to be taken off. When Pop answers false the result's kind is not touched.
    if (s->Pop(result)) result->kind &= KIND_MASK;
  }
}
void F_DsStackTop(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The top value stays on the stack, so the script gets a copy through SetStored. A null top
  // leaves the result as it was.
  if (CDS_Stack* s = ArgStack(args, 0)) SetStored(result, s->Top());
}
void F_DsStackWrite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Stack* s = ArgStack(args, 0)) {
    // The answer is dropped on purpose: asking clears what an earlier write may have left behind.
    // Without this call SetWrittenText could blame this stack for an array that belonged to
    // another container's text.
    DsText_TakeTooDeep();
    SetWrittenText(result, s->WriteText(), "ds_stack_write");
  }
}
void F_DsStackRead(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The stack is looked up before the text and the legacy flag are read, so with a bad handle the
  // other arguments are not looked at.
  if (CDS_Stack* s = ArgStack(args, 0)) s->ReadText(Arg_GetString(args, 1), LegacyArg(argc, args));
}

// ---------------------------------------------------------------------------
// ds_queue.

void F_DsQueueCreate(BUILTIN_PARAMS) { SetHandle(result, REFTYPE_DS_QUEUE, DsQueue_Create()); }
// Same shape as the stack's destroy: the lookup supplies the index and stops a slot that is
// already free.
void F_DsQueueDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index;
  if (ArgDs(args, 0, REFTYPE_DS_QUEUE, g_DsQueueTable, &index)) DsQueue_Destroy(index);
}
void F_DsQueueClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Queue* q = ArgQueue(args, 0)) q->Clear();
}
void F_DsQueueCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CDS_Queue* to = ArgQueue(args, 0);
  if (!to) return;
  if (CDS_Queue* from = ArgQueue(args, 1)) to->CopyFrom(from);
}
void F_DsQueueSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Queue* q = ArgQueue(args, 0)) RValue_SetReal(result, q->Size());
}
void F_DsQueueEmpty(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Queue* q = ArgQueue(args, 0)) SetFlag(result, q->IsEmpty());
}
// Takes as many values as the call has after the handle and enqueues them in argument order, so
// the leftmost one is ahead of the others.
void F_DsQueueEnqueue(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Queue* q = ArgQueue(args, 0)) {
    for (int32_t i = 1; i < argc; ++i) q->Enqueue(&args[i]);
  }
}
void F_DsQueueDequeue(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Queue* q = ArgQueue(args, 0)) {
    // Like the stack's pop, the value is moved out through the result, and its marks come off when
    // Dequeue says it delivered something.
    if (q->Dequeue(result)) result->kind &= KIND_MASK;
  }
}
void F_DsQueueHead(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Queue* q = ArgQueue(args, 0)) SetStored(result, q->Head());
}
// Peeks in the same way as the head: a copy goes out, the queue is not changed, and a null answer
// leaves the result alone.
void F_DsQueueTail(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Queue* q = ArgQueue(args, 0)) SetStored(result, q->Tail());
}
void F_DsQueueWrite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Queue* q = ArgQueue(args, 0)) {
    // Clears the too-deep mark before the write, for the same reason as in ds_stack_write.
    DsText_TakeTooDeep();
    SetWrittenText(result, q->WriteText(), "ds_queue_write");
  }
}
void F_DsQueueRead(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CDS_Queue* q = ArgQueue(args, 0)) q->ReadText(Arg_GetString(args, 1), LegacyArg(argc, args));
}

// ---------------------------------------------------------------------------
// ds_list.

void F_DsListCreate(BUILTIN_PARAMS) { SetHandle(result, REFTYPE_DS_LIST, DsList_Create()); }
// Only the range is checked: destroying a destroyed list is accepted.
void F_DsListDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The null in place of the slot array is what lets a freed slot through, since the reader then
  // has nothing but the count to check against. DsList_Destroy therefore has to be able to receive
  // the index of a slot that is already empty.
  const int32_t index = Arg_GetRefInRange(args, 0, REFTYPE_DS_LIST, g_DsListTable.m_count, nullptr, false, false);
  DsList_Destroy(index);
}
void F_DsListClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  DsMutexGuard lock;
  if (CDS_List* l = ArgList(args, 0)) l->Clear();
}
void F_DsListCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CDS_List* to = ArgList(args, 0);
  if (!to) return;
  if (CDS_List* from = ArgList(args, 1)) to->CopyFrom(from);
}
void F_DsListSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_List* l = ArgList(args, 0)) RValue_SetReal(result, l->Size());
}
void F_DsListEmpty(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_List* l = ArgList(args, 0)) SetFlag(result, l->IsEmpty());
}
// Needs just the handle; the values after it are appended from left to right, so their order in
// the list is their order in the call.
void F_DsListAdd(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_List* l = ArgList(args, 0)) {
    for (int32_t i = 1; i < argc; ++i) l->Add(&args[i]);
  }
}
void F_DsListInsert(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // Argument 1 is the position and argument 2 the value. The position is handed on as it was read,
  // so what happens at a negative or too large one is decided by the container.
  if (CDS_List* l = ArgList(args, 0)) l->Insert(Arg_GetInt32(args, 1), &args[2]);
}
void F_DsListReplace(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  if (CDS_List* l = ArgList(args, 0)) l->Replace(Arg_GetInt32(args, 1), &args[2]);
}
void F_DsListDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CDS_List* l = ArgList(args, 0)) l->Delete(Arg_GetInt32(args, 1));
}
void F_DsListFindIndex(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The position goes back to the script as a real. FindIndex's answer is passed on unchanged,
  // including the one it gives when the value is not in the list.
  if (CDS_List* l = ArgList(args, 0)) RValue_SetReal(result, l->FindIndex(&args[1]));
}
// The item at argument 1 of the list at argument 0, null when either is bad.
RValue* ArgListItem(const RValue* args) {
  CDS_List* l = ArgList(args, 0);
  return l ? l->GetItem(Arg_GetInt32(args, 1)) : nullptr;
}
void F_DsListFindValue(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // A bad handle or position arrives here as null, and SetStored then leaves the result alone.
  SetStored(result, ArgListItem(args));
}
void F_DsListIsMap(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The mark is read from the item inside the list. The copy a script gets from ds_list_find_value
  // has had its marks removed, so it could not answer this question.
  if (RValue* item = ArgListItem(args)) RValue_SetBool(result, (item->kind & DS_MARK_MAP) != 0);
}
void F_DsListIsList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (RValue* item = ArgListItem(args)) RValue_SetBool(result, (item->kind & DS_MARK_LIST) != 0);
}
// Shared body of the two mark built-ins. The mark is added to the stored item in place, and the
// script gets the item's value back without it. A missing item answers -1, while a bad list handle
// leaves the result as it was.
void MarkItem(RValue* result, const RValue* args, uint32_t mark) {
  CDS_List* l = ArgList(args, 0);
  if (!l) return;
  RValue* item = l->GetItem(Arg_GetInt32(args, 1));
  if (!item) {
    RValue_SetReal(result, -1.0);
    return;
  }
  // Sets the bit and keeps the rest of the kind, so the value itself is unchanged and just its
  // role in the list is recorded.
  item->kind |= mark;
  SetStored(result, item);
}
void F_DsListMarkAsList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  MarkItem(result, args, DS_MARK_LIST);
}
void F_DsListMarkAsMap(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  MarkItem(result, args, DS_MARK_MAP);
}
void F_DsListSort(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CDS_List* l = ArgList(args, 0)) l->Sort(Arg_GetBool(args, 1));
}
void F_DsListShuffle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_List* l = ArgList(args, 0)) l->Shuffle();
}
void F_DsListWrite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_List* l = ArgList(args, 0)) {
    // Forgets a too-deep mark from an earlier write, so that the check after WriteText speaks for
    // this list alone.
    DsText_TakeTooDeep();
    SetWrittenText(result, l->WriteText(), "ds_list_write");
  }
}
void F_DsListRead(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CDS_List* l = ArgList(args, 0)) l->ReadText(Arg_GetString(args, 1), LegacyArg(argc, args));
}
// A negative position is only printed: the script goes on.
void F_DsListSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  int32_t index;
  // The index is asked for because the message below names the list by it.
  CDS_List* l = ArgList(args, 0, &index);
  if (!l) return;
  const int32_t pos = Arg_GetInt32(args, 1);
  if (pos < 0) {
    g_pOutputConsole->Output("LIST %d index is negative (%d)\n", index, pos);
    return;
  }
  l->Set(pos, &args[2]);
}
void F_DsListSetPost(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  CDS_List* l = ArgList(args, 0);
  if (!l) return;
  RValue old;
  // A local RValue starts with whatever the stack held, so its flags are cleared by hand and it is
  // made undefined before Set may write to it. If Set stores nothing there, the script gets
  // undefined.
  old.flags = 0;
  RValue_InitUndefined(&old);
  l->Set(Arg_GetInt32(args, 1), &args[2], &old);
  // The result takes its own copy before the local is freed. In the other order the copy would be
  // made from a value already released.
  RValue_Assign(result, &old);
  result->kind &= KIND_MASK;
  RValue_Free(&old);
}
void F_DsListSetPre(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  CDS_List* l = ArgList(args, 0);
  if (!l) return;
  l->Set(Arg_GetInt32(args, 1), &args[2]);
  // Answers with the new value, taken from the argument and not read back from the list, where
  // ds_list_set_post answers with what Set handed out through its third argument.
  SetStored(result, &args[2]);
}

// ---------------------------------------------------------------------------
// ds_map. Every body holds DsMutex throughout: other threads fill maps.

void F_DsMapCreate(BUILTIN_PARAMS) {
  DsMutexGuard lock;
  // Without an argument the map gets DsMap_Create's default size. This has to be tested before
  // args[0] is read, since no padding is done here.
  if (argc == 0) {
    SetHandle(result, REFTYPE_DS_MAP, DsMap_Create());
    return;
  }
  // The bucket count is taken exactly; a count below 1 means one bucket.
  const int32_t buckets = Arg_GetInt32(args, 0);
  // The memory test applies to positive counts only, because smaller ones end up as a single
  // bucket. On refusal the handle with index -1 is set before the error, so the result names no
  // map.
  if (buckets > 0 && !MemoryManager_FitsScriptBound(buckets, sizeof(DsMapHash::Bucket))) {
    SetHandle(result, REFTYPE_DS_MAP, -1);
    Runtime_Error("ds_map_create :: %d buckets need more memory than a map may take", buckets);
    return;
  }
  SetHandle(result, REFTYPE_DS_MAP, DsMap_Create(buckets));
}
// Only the range is checked: destroying a destroyed map is accepted.
void F_DsMapDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  DsMutexGuard lock;
  // As with lists, the missing slot array means a free slot is accepted. The lock is taken before
  // the table's size is read, so the table cannot change between the range check and the destroy.
  const int32_t index = Arg_GetRefInRange(args, 0, REFTYPE_DS_MAP, g_DsMapTable.m_count, nullptr, false, false);
  DsMap_Destroy(index);
}
void F_DsMapClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) m->Clear();
}
void F_DsMapCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  DsMutexGuard lock;
  CDS_Map* to = ArgMap(args, 0);
  if (!to) return;
  if (CDS_Map* from = ArgMap(args, 1)) to->CopyFrom(from);
}
void F_DsMapSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) RValue_SetReal(result, m->Size());
}
void F_DsMapEmpty(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) SetFlag(result, m->IsEmpty());
}
void F_DsMapAdd(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  DsMutexGuard lock;
  // The flag tells whether the key was new: 1 when it was absent, 0 when the map already had it.
  if (CDS_Map* m = ArgMap(args, 0)) SetFlag(result, m->Add(&args[1], &args[2]));
}
void F_DsMapSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) m->Set(&args[1], &args[2]);
}
void F_DsMapSetPre(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) {
    // The answer is a copy of the argument, so it does not depend on how the map stores the value.
    SetStored(result, &args[2]);
    m->Set(&args[1], &args[2]);
  }
}
void F_DsMapSetPost(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  DsMutexGuard lock;
  CDS_Map* m = ArgMap(args, 0);
  if (!m) return;
  // The displaced value passes through a local: cleared by hand, made undefined, filled by Set,
  // copied to the result and then freed. A key for which Set hands nothing out therefore answers
  // undefined.
  RValue out;
  out.flags = 0;
  RValue_InitUndefined(&out);
  m->Set(&args[1], &args[2], &out);
  SetStored(result, &out);
  RValue_Free(&out);
}
// value with its nesting bits replaced by mark.
RValue MarkedCopy(const RValue* value, uint32_t mark) {
  // A copy of the bits, which takes no reference to anything the value points at. It must not be
  // freed, and it may be used no longer than the argument it was made from.
  RValue v = *value;
  // The mask clears the top four bits and keeps the other 28, so 0x4000000f becomes 0x0000000f
  // before the new mark is put in. A mark the value already carried cannot survive next to the new
  // one.
  v.kind = (v.kind & 0x0fffffffu) | mark;
  return v;
}
// The add and replace of a nested list or map; replace reports the key's
// presence, add its absence.
void AddNested(RValue* result, RValue* args, uint32_t mark, bool replace) {
  // Expects the caller to hold DsMutex and to have checked that argument 2 is a live container of
  // the marked kind. Only the map to be changed is looked up here.
  CDS_Map* m = ArgMap(args, 0);
  if (!m) return;
  const RValue v = MarkedCopy(&args[2], mark);
  SetFlag(result, replace ? m->Replace(&args[1], &v) : m->Add(&args[1], &v));
}
void F_DsMapAddList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  DsMutexGuard lock;
  // The lookup is used purely as a test, with its report for a dead list. It comes before
  // AddNested so that a dead handle is not stored with a mark that says it is a list.
  if (!ArgList(args, 2)) return;
  AddNested(result, args, DS_MARK_LIST, false);
}
void F_DsMapAddMap(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  DsMutexGuard lock;
  if (!ArgMap(args, 2)) return;
  AddNested(result, args, DS_MARK_MAP, false);
}
void F_DsMapReplace(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) SetFlag(result, m->Replace(&args[1], &args[2]));
}
void F_DsMapReplaceList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  DsMutexGuard lock;
  // Tests the slot directly instead of through ArgList, so that a free slot raises this built-in's
  // own message about the value.
  if (!g_DsListTable.Get(Arg_GetRef(args, 2, REFTYPE_DS_LIST, true))) {
    Runtime_Error("Invalid list index for value");
    return;
  }
  AddNested(result, args, DS_MARK_LIST, true);
}
// A map nested in itself would be destroyed twice over: refused.
void F_DsMapReplaceMap(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  DsMutexGuard lock;
  const int32_t value = Arg_GetRef(args, 2, REFTYPE_DS_MAP, true);
  // Compares indices, so a plain 2 and a reference to map 2 count as the same map. The test comes
  // before the liveness check: a dead handle given for both arguments gets the message about the
  // same map.
  if (value == Arg_GetRef(args, 0, REFTYPE_DS_MAP, true)) {
    Runtime_Error("Unable to use same map for replace");
    return;
  }
  if (!g_DsMapTable.Get(value)) {
    Runtime_Error("Invalid map index for value");
    return;
  }
  AddNested(result, args, DS_MARK_MAP, true);
}
void F_DsMapDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) m->Delete(&args[1]);
}
void F_DsMapExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) SetFlag(result, m->Exists(&args[1]));
}
// Keys or values appended to the array argument (from its length on), or to
// a new array made by the first element; an empty map and no array give
// undefined.
void MapToArray(RValue* result, CInstance* self, int32_t argc, RValue* args, bool keys) {
  // The lock covers the whole walk, so no other thread that honours it can add or remove entries
  // while they are being copied out.
  DsMutexGuard lock;
  CDS_Map* m = ArgMap(args, 0);
  if (!m) return;
  int32_t next = 0;
  if (argc > 1) {
    // Checked before the result is touched, so a wrong second argument leaves the result as it
    // was.
    if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
      Runtime_Error("expected array got %s\n", RValue_KindName(&args[1]));
      return;
    }
    RValue_Assign(result, &args[1]);
    // New elements start at the array's length: with 3 elements already there, the first key goes
    // to index 3. An array value without storage counts as length 0.
    next = args[1].pRefArray ? args[1].pRefArray->Length() : 0;
  }
  // Keys and values are collected by the same walk, so on an unchanged map the two built-ins give
  // arrays in which equal positions belong to the same entry, provided both start at the same
  // index.
  m->ForEach([&](DsMapEntry* e) {
    Array_SetElement(result, keys ? &e->m_key : &e->m_value, Builtin_Object(self), next++);
  });
}
void F_DsMapKeysToArray(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  MapToArray(result, self, argc, args, true);
}
void F_DsMapValuesToArray(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  MapToArray(result, self, argc, args, false);
}
// The caller must hold DsMutex for as long as it uses the entry, since the pointer leads into the
// map itself. Null stands for a bad handle as well as for a missing key.
[[gnu::always_inline]] inline DsMapEntry* ArgMapEntry(const RValue* args) {
  CDS_Map* m = ArgMap(args, 0);
  return m ? m->Find(&args[1]) : nullptr;
}
[[gnu::always_inline]] inline void FindValue(RValue* result, const RValue* args) {
  // The lock is taken here and not in the built-in, so the padded and the direct path both have
  // it. A missing key leaves the result as it was set up.
  DsMutexGuard lock;
  if (DsMapEntry* e = ArgMapEntry(args)) SetStored(result, &e->m_value);
}
[[gnu::noinline]] void FindValuePadded(RValue* result, int32_t argc, RValue* args) {
  BUILTIN_ARGS(2);
  FindValue(result, args);
}
// Scripts call it in tight loops: the padded copy of a short argument list
// (and the stack it needs) stays off the common path.
void F_DsMapFindValue(BUILTIN_PARAMS) {
  // With two or more arguments the list is used as it came. The test has to come first, because
  // FindValue reads args[1] without checking.
  if (argc < 2) [[unlikely]] {
    FindValuePadded(result, argc, args);
    return;
  }
  FindValue(result, args);
}
void F_DsMapIsMap(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  DsMutexGuard lock;
  // Looks at the mark on the stored value, which the script's copies do not carry. A missing key
  // gives no answer at all and leaves the result alone, instead of writing false.
  if (DsMapEntry* e = ArgMapEntry(args)) RValue_SetBool(result, (e->m_value.kind & DS_MARK_MAP) != 0);
}
void F_DsMapIsList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  DsMutexGuard lock;
  if (DsMapEntry* e = ArgMapEntry(args)) RValue_SetBool(result, (e->m_value.kind & DS_MARK_LIST) != 0);
}
void F_DsMapFindFirst(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  DsMutexGuard lock;
  // FindFirst's pointer leads into the map, so the copy is made while the lock is still held.
  if (CDS_Map* m = ArgMap(args, 0)) SetStored(result, m->FindFirst());
}
void F_DsMapFindLast(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) SetStored(result, m->FindLast());
}
// Steps from the key the script passes in, not from a remembered position. No iterator has to be
// kept between calls, and several walks over one map do not disturb each other.
void F_DsMapFindNext(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) SetStored(result, m->FindNext(&args[1]));
}
void F_DsMapFindPrevious(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  DsMutexGuard lock;
  if (CDS_Map* m = ArgMap(args, 0)) SetStored(result, m->FindPrevious(&args[1]));
}
void F_DsMapWrite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Kept outside the inner block because the text outlives the lock. The map is read under
  // DsMutex, but the block belongs to this call alone, so turning it into the result, or raising
  // the depth error, happens after the lock is released.
  char* text = nullptr;
  {
    DsMutexGuard lock;
    CDS_Map* m = ArgMap(args, 0);
    if (!m) return;
    DsText_TakeTooDeep();
    text = m->WriteText();
  }
  SetWrittenText(result, text, "ds_map_write");
}
void F_DsMapRead(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  DsMutexGuard lock;
  CDS_Map* m = ArgMap(args, 0);
  if (!m) return;
  const char* text = Arg_GetString(args, 1);
  if (argc > 2) (void)Arg_GetInt32(args, 2);  // read for its type check only
  m->ReadText(text);
}

// ---------------------------------------------------------------------------
// ds_priority.

void F_DsPriorityCreate(BUILTIN_PARAMS) { SetHandle(result, REFTYPE_DS_PRIORITY, DsPriority_Create()); }
// A destroyed queue is caught by the lookup here, unlike lists and maps, which accept a second
// destroy.
void F_DsPriorityDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index;
  if (ArgDs(args, 0, REFTYPE_DS_PRIORITY, g_DsPriorityTable, &index)) DsPriority_Destroy(index);
}
void F_DsPriorityClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Priority* p = ArgPriority(args, 0)) p->Clear();
}
void F_DsPriorityCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CDS_Priority* to = ArgPriority(args, 0);
  if (!to) return;
  if (CDS_Priority* from = ArgPriority(args, 1)) to->CopyFrom(from);
}
void F_DsPrioritySize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Priority* p = ArgPriority(args, 0)) RValue_SetReal(result, p->Size());
}
void F_DsPriorityEmpty(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Priority* p = ArgPriority(args, 0)) SetFlag(result, p->IsEmpty());
}
// Argument 1 is the value and argument 2 its priority. ds_priority_change_priority uses the same
// order and finds its entry by the value.
void F_DsPriorityAdd(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  if (CDS_Priority* p = ArgPriority(args, 0)) p->Add(&args[1], &args[2]);
}
void F_DsPriorityChangePriority(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  if (CDS_Priority* p = ArgPriority(args, 0)) p->ChangePriority(&args[1], &args[2]);
}
void F_DsPriorityFindPriority(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The priority comes back as a stored value and not as a number made here, so it keeps the kind
  // it was added with. A null answer leaves the result alone.
  if (CDS_Priority* p = ArgPriority(args, 0)) SetStored(result, p->FindPriority(&args[1]));
}
void F_DsPriorityDeleteValue(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CDS_Priority* p = ArgPriority(args, 0)) p->DeleteValue(&args[1]);
}
void F_DsPriorityDeleteMin(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Priority* p = ArgPriority(args, 0)) {
    p->DeleteMin(result);
    // DeleteMin gives no success answer to test, so the mask is applied regardless. On a kind
    // without marks it changes nothing.
    result->kind &= KIND_MASK;
  }
}
void F_DsPriorityFindMin(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Priority* p = ArgPriority(args, 0)) SetStored(result, p->FindMin());
}
void F_DsPriorityDeleteMax(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Priority* p = ArgPriority(args, 0)) {
    p->DeleteMax(result);
    result->kind &= KIND_MASK;
  }
}
// Leaves the entry in the queue and copies it out, where ds_priority_delete_max takes it out and
// writes it to the result directly.
void F_DsPriorityFindMax(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Priority* p = ArgPriority(args, 0)) SetStored(result, p->FindMax());
}
void F_DsPriorityWrite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Priority* p = ArgPriority(args, 0)) {
    // Drops a too-deep mark left by an earlier write before this queue's text is made.
    DsText_TakeTooDeep();
    SetWrittenText(result, p->WriteText(), "ds_priority_write");
  }
}
void F_DsPriorityRead(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The third argument is read as a boolean here, where the other readers go through LegacyArg and
  // compare an integer with 0. The argc test keeps a missing one from being read.
  if (CDS_Priority* p = ArgPriority(args, 0)) p->ReadText(Arg_GetString(args, 1), argc > 2 && Arg_GetBool(args, 2));
}

// ---------------------------------------------------------------------------
// ds_grid.

void F_DsGridCreate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The width is read in a statement of its own because C++ does not fix the order in which call
  // arguments are evaluated. This way a bad width is met before a bad height. The size checks are
  // in the three-argument DsGrid_Create, which engine code can call as well.
  const int32_t w = Arg_GetInt32(args, 0);
  DsGrid_Create(result, w, Arg_GetInt32(args, 1));
}
void F_DsGridDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index;
  if (ArgGrid(args, 0, &index)) DsGrid_Destroy(index);
}
void F_DsGridCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CDS_Grid* to = ArgGrid(args, 0);
  if (!to) return;
  if (CDS_Grid* from = ArgGrid(args, 1)) to->CopyFrom(from);
}
void F_DsGridResize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  if (CDS_Grid* g = ArgGrid(args, 0)) {
    const int32_t w = Arg_GetInt32(args, 1);
    const int32_t h = Arg_GetInt32(args, 2);
    // A negative side is refused as at creation; the grid keeps its cells.
    if (w < 0 || h < 0) {
      Runtime_Error("ds_grid_resize :: invalid ds_grid size (%d, %d)", w, h);
      return;
    }
    // Has to follow the test for negative sides: -2 x -3 multiplies to 6 cells and would look like
    // a small valid grid.
    if (!GridCellsFit(w, h)) {
      Runtime_Error("ds_grid_resize :: a ds_grid of %d x %d cells needs more memory than a grid may take", w, h);
      return;
    }
    g->Resize(w, h);
  }
}
void F_DsGridWidth(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Grid* g = ArgGrid(args, 0)) RValue_SetReal(result, g->m_width);
}
void F_DsGridHeight(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Grid* g = ArgGrid(args, 0)) RValue_SetReal(result, g->m_height);
}
void F_DsGridClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CDS_Grid* g = ArgGrid(args, 0)) g->SetAll(&args[1]);
}

// Bounds-checking accessors: a cell outside the grid is reported on the
// output console (reads too) and the script goes on.
RValue* CheckedCell(const RValue* args, int32_t* gridIndex, CDS_Grid** gridOut) {
  // The grid goes out through gridOut whether or not it was found, so the cell is what callers
  // must test. A non-null cell implies a non-null grid.
  CDS_Grid* g = ArgGrid(args, 0, gridIndex);
  *gridOut = g;
  if (!g) return nullptr;
  const int32_t x = Arg_GetInt32(args, 1);
  const int32_t y = Arg_GetInt32(args, 2);
  // The range test is Get's: a null cell from a live grid means that the coordinates are outside
  // it. A bad handle has returned earlier and is not reported a second time as a bad index.
  RValue* cell = g->Get(x, y);
  if (!cell) {
    g_pOutputConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", *gridIndex, x, y,
                             g->m_width, g->m_height);
  }
  return cell;
}
// The single-cell accessors store through Ds_StoreValue, which is given the grid, its kind and its
// proxy along with the cell. A plain RValue_Assign would leave the container out of the store, so
// new accessors should come through here too.
void StoreCell(CDS_Grid* g, RValue* cell, const RValue* value) {
  Ds_StoreValue(&g->m_pProxy, DS_TYPE_GRID, g, cell, value);
}
void F_DsGridGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  int32_t index;
  CDS_Grid* g;
  SetStored(result, CheckedCell(args, &index, &g));
}
void F_DsGridSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  int32_t index;
  CDS_Grid* g;
  if (RValue* cell = CheckedCell(args, &index, &g)) StoreCell(g, cell, &args[3]);
}
void F_DsGridSetPre(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  int32_t index;
  CDS_Grid* g;
  if (RValue* cell = CheckedCell(args, &index, &g)) {
    // Stored first and then read back, so the script gets the value the cell now holds.
    StoreCell(g, cell, &args[3]);
    SetStored(result, cell);
  }
}
void F_DsGridSetPost(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  int32_t index;
  CDS_Grid* g;
  if (RValue* cell = CheckedCell(args, &index, &g)) {
    // The cell must be copied before it is overwritten, or the old value would be gone. This order
    // is the whole difference from ds_grid_set_pre.
    SetStored(result, cell);
    StoreCell(g, cell, &args[3]);
  }
}

// Fast accessors (release mode): no message, but still one unsigned compare
// of the cell number against the cell count, so that no coordinates reach
// outside the grid's cells. A coordinate past its side lands in another cell
// of the grid, as the unchecked form would; a negative one wraps to a huge
// number and is refused. A grid without cells (a side of 0, or a negative
// side read from a saved text) has no cell to give.
RValue* FastCell(const RValue* args, CDS_Grid** gridOut) {
  CDS_Grid* g = ArgGrid(args, 0);
  *gridOut = g;
  // Testing the sides here means the casts below work on positive numbers. A negative width cast
  // to unsigned would become huge and let almost any cell number through.
  if (!g || !g->m_pCells || g->m_width <= 0 || g->m_height <= 0) return nullptr;
  const uint64_t x = static_cast<uint32_t>(Arg_GetInt32(args, 1));
  const uint64_t y = static_cast<uint32_t>(Arg_GetInt32(args, 2));
  const uint64_t w = static_cast<uint32_t>(g->m_width);
  // Cells lie row by row. In a 4 x 3 grid (5, 0) gives 5, the cell at (1, 1), while (-1, 1) gives
  // 4294967295 + 4 = 4294967299, far above the 12 cells. In 32 bits that sum would wrap to 3 and
  // be accepted. The largest possible value still fits in 64 bits.
  const uint64_t cell = x + y * w;
  return cell < w * static_cast<uint32_t>(g->m_height) ? &g->m_pCells[cell] : nullptr;
}
void F_DsGridGetFast(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  CDS_Grid* g;
  SetStored(result, FastCell(args, &g));
}
void F_DsGridSetFast(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  CDS_Grid* g;
  if (RValue* cell = FastCell(args, &g)) StoreCell(g, cell, &args[3]);
}

// The operation is a template argument, so each table entry gets a plain function of the signature
// the table wants. The grid's index is fetched as well because SetCell takes it next to the
// coordinates.
template <int32_t Op>
void F_DsGridCellOp(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  int32_t index;
  if (CDS_Grid* g = ArgGrid(args, 0, &index)) {
    const int32_t x = Arg_GetInt32(args, 1);
    const int32_t y = Arg_GetInt32(args, 2);
    g->SetCell(index, Op, x, y, &args[3]);
  }
}
// Reads x1, y1, x2, y2 from argument `first` on.
struct Region {
  // Corners as the script gave them. They are not put in order or clipped to the grid here, so
  // whoever uses a Region has to cope with x1 above x2 or a corner outside.
  int32_t x1, y1, x2, y2;
};
Region ArgRegion(const RValue* args, int32_t first) {
  // Filled statement by statement, so that the arguments are read from left to right. With first =
  // 2 the corners come from arguments 2 to 5.
  Region r;
  r.x1 = Arg_GetInt32(args, first);
  r.y1 = Arg_GetInt32(args, first + 1);
  r.x2 = Arg_GetInt32(args, first + 2);
  r.y2 = Arg_GetInt32(args, first + 3);
  return r;
}
struct Disk {
  // Centre and radius stay doubles, so a disk may be centred between cells, unlike a region, whose
  // corners are whole numbers.
  double x, y, r;
};
Disk ArgDisk(const RValue* args) {
  Disk d;
  d.x = Arg_GetReal(args, 1);
  d.y = Arg_GetReal(args, 2);
  d.r = Arg_GetReal(args, 3);
  return d;
}
// The value follows the four corners, which puts it at argument 5. The region is read only after
// the grid is known to be live.
template <int32_t Op>
void F_DsGridRegionOp(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  if (CDS_Grid* g = ArgGrid(args, 0)) {
    const Region r = ArgRegion(args, 1);
    g->ApplyRegion(Op, r.x1, r.y1, r.x2, r.y2, &args[5]);
  }
}
// Three numbers describe a disk where a region takes four, so the value is at argument 4.
template <int32_t Op>
void F_DsGridDiskOp(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  if (CDS_Grid* g = ArgGrid(args, 0)) {
    const Disk d = ArgDisk(args);
    g->ApplyDisk(Op, d.x, d.y, d.r, &args[4]);
  }
}
// Arguments are the destination grid, the source grid, the source region (2 to 5) and the position
// (6 and 7). Both grids must be live before any of the numbers are read.
template <int32_t Op>
void F_DsGridGridRegionOp(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  CDS_Grid* to = ArgGrid(args, 0);
  if (!to) return;
  CDS_Grid* from = ArgGrid(args, 1);
  if (!from) return;
  const Region r = ArgRegion(args, 2);
  // Read on its own so that argument 6 comes before argument 7, since the order inside the call
  // below is not fixed.
  const int32_t x = Arg_GetInt32(args, 6);
  to->ApplyGridRegion(Op, from, r.x1, r.y1, r.x2, r.y2, x, Arg_GetInt32(args, 7));
}
// The query is a pointer to a member function fixed at compile time, and it writes the result
// itself. A new region query needs no more than a member of this signature and a table entry.
template <void (CDS_Grid::*Get)(RValue*, int32_t, int32_t, int32_t, int32_t) const>
void F_DsGridRegionQuery(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  if (CDS_Grid* g = ArgGrid(args, 0)) {
    const Region r = ArgRegion(args, 1);
    (g->*Get)(result, r.x1, r.y1, r.x2, r.y2);
  }
}
// Disk counterpart of the region query, kept apart because the member functions take doubles and
// one number less.
template <void (CDS_Grid::*Get)(RValue*, double, double, double) const>
void F_DsGridDiskQuery(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  if (CDS_Grid* g = ArgGrid(args, 0)) {
    const Disk d = ArgDisk(args);
    (g->*Get)(result, d.x, d.y, d.r);
  }
}
// For queries that look for a value in a region. The value at argument 5 is passed by pointer
// without conversion, so how it is compared is left to the grid.
template <void (CDS_Grid::*Find)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue*) const>
void F_DsGridValueQuery(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  if (CDS_Grid* g = ArgGrid(args, 0)) {
    const Region r = ArgRegion(args, 1);
    (g->*Find)(result, r.x1, r.y1, r.x2, r.y2, &args[5]);
  }
}
// The same search over a disk, with the value at argument 4.
template <void (CDS_Grid::*Find)(RValue*, double, double, double, const RValue*) const>
void F_DsGridDiskValueQuery(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  if (CDS_Grid* g = ArgGrid(args, 0)) {
    const Disk d = ArgDisk(args);
    (g->*Find)(result, d.x, d.y, d.r, &args[4]);
  }
}
void F_DsGridShuffle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Grid* g = ArgGrid(args, 0)) g->Shuffle();
}
void F_DsGridSort(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  if (CDS_Grid* g = ArgGrid(args, 0)) {
    const int32_t column = Arg_GetInt32(args, 1);
    // The script's boolean becomes a direction factor: true gives 1 and false gives -1.
    g->Sort(column, Arg_GetBool(args, 2) ? 1 : -1);
  }
}
void F_DsGridWrite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CDS_Grid* g = ArgGrid(args, 0)) {
    // Clears an earlier write's too-deep mark, so that the error below can name this grid rightly.
    DsText_TakeTooDeep();
    SetWrittenText(result, g->WriteText(), "ds_grid_write");
  }
}
void F_DsGridRead(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CDS_Grid* g = ArgGrid(args, 0)) g->ReadText(Arg_GetString(args, 1), LegacyArg(argc, args));
}
void F_DsGridToMpGrid(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // NaN and numbers past the integer range name no grid.
  const int32_t dsGrid = Double_TruncToInt32(Arg_GetReal(args, 0));
  const int32_t mpGrid = Double_TruncToInt32(Arg_GetReal(args, 1));
  // The third argument is optional, and the built-in is registered with -1 for that reason.
  // Without it the method is null and the fill gets just the two grid numbers.
  RValue* method = argc > 2 ? Arg_GetMethod(args, 2, Builtin_Object(self), Builtin_Object(other)) : nullptr;
  CGrid_FillFromDsGrid(mpGrid, dsGrid, method);
}

// ---------------------------------------------------------------------------
// Registration: general, stack, queue, list, map, priority, grid.

const BuiltinFunctionEntry kDsBuiltins[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},

    {"ds_stack_create", F_DsStackCreate, 0},
    {"ds_stack_destroy", F_DsStackDestroy, 1},
    {"ds_stack_clear", F_DsStackClear, 1},
    {"ds_stack_copy", F_DsStackCopy, 2},
    {"ds_stack_size", F_DsStackSize, 1},
    {"ds_stack_empty", F_DsStackEmpty, 1},
    {"ds_stack_push", F_DsStackPush, -1},
    {"ds_stack_pop", F_DsStackPop, 1},
    {"ds_stack_top", F_DsStackTop, 1},
    {"ds_stack_write", F_DsStackWrite, 1},
    {"ds_stack_read", F_DsStackRead, 2},

    {"ds_queue_create", F_DsQueueCreate, 0},
    {"ds_queue_destroy", F_DsQueueDestroy, 1},
    {"ds_queue_clear", F_DsQueueClear, 1},
    {"ds_queue_copy", F_DsQueueCopy, 2},
    {"ds_queue_size", F_DsQueueSize, 1},
    {"ds_queue_empty", F_DsQueueEmpty, 1},
    {"ds_queue_enqueue", F_DsQueueEnqueue, -1},
    {"ds_queue_dequeue", F_DsQueueDequeue, 1},
    {"ds_queue_head", F_DsQueueHead, 1},
    {"ds_queue_tail", F_DsQueueTail, 1},
    {"ds_queue_write", F_DsQueueWrite, 1},
    {"ds_queue_read", F_DsQueueRead, 2},

    {"ds_list_create", F_DsListCreate, 0},
    {"ds_list_destroy", F_DsListDestroy, 1},
    {"ds_list_clear", F_DsListClear, 1},
    {"ds_list_copy", F_DsListCopy, 2},
    {"ds_list_size", F_DsListSize, 1},
    {"ds_list_empty", F_DsListEmpty, 1},
    {"ds_list_add", F_DsListAdd, -1},
    {"ds_list_insert", F_DsListInsert, 3},
    {"ds_list_replace", F_DsListReplace, 3},
    {"ds_list_delete", F_DsListDelete, 2},
    {"ds_list_find_index", F_DsListFindIndex, 2},
    {"ds_list_find_value", F_DsListFindValue, 2},
    {"ds_list_is_map", F_DsListIsMap, 2},
    {"ds_list_is_list", F_DsListIsList, 2},
    {"ds_list_mark_as_list", F_DsListMarkAsList, 2},
    {"ds_list_mark_as_map", F_DsListMarkAsMap, 2},
    {"ds_list_sort", F_DsListSort, 2},
    {"ds_list_shuffle", F_DsListShuffle, 1},
    {"ds_list_write", F_DsListWrite, 1},
    {"ds_list_read", F_DsListRead, 2},
    {"ds_list_set", F_DsListSet, 3},
    {"ds_list_set_post", F_DsListSetPost, 3},
    {"ds_list_set_pre", F_DsListSetPre, 3},

    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsMapDestroy, 1},
    {"ds_map_clear", F_DsMapClear, 1},
    {"ds_map_copy", F_DsMapCopy, 2},
    {"ds_map_size", F_DsMapSize, 1},
    {"ds_map_empty", F_DsMapEmpty, 1},
    {"ds_map_add", F_DsMapAdd, 3},
    {"ds_map_set", F_DsMapSet, 3},
    {"ds_map_set_pre", F_DsMapSetPre, 3},
    {"ds_map_set_post", F_DsMapSetPost, 3},
    {"ds_map_add_list", F_DsMapAddList, 3},
    {"ds_map_add_map", F_DsMapAddMap, 3},
    {"ds_map_replace", F_DsMapReplace, 3},
    {"ds_map_replace_list", F_DsMapReplaceList, 3},
    {"ds_map_replace_map", F_DsMapReplaceMap, 3},
    {"ds_map_delete", F_DsMapDelete, 2},
    {"ds_map_exists", F_DsMapExists, 2},
    {"ds_map_keys_to_array", F_DsMapKeysToArray, -1},
    {"ds_map_values_to_array", F_DsMapValuesToArray, -1},
    {"ds_map_find_value", F_DsMapFindValue, 2},
    {"ds_map_is_map", F_DsMapIsMap, 2},
    {"ds_map_is_list", F_DsMapIsList, 2},
    {"ds_map_find_first", F_DsMapFindFirst, 1},
    {"ds_map_find_last", F_DsMapFindLast, 1},
    {"ds_map_find_next", F_DsMapFindNext, 2},
    {"ds_map_find_previous", F_DsMapFindPrevious, 2},
    {"ds_map_write", F_DsMapWrite, 1},
    {"ds_map_read", F_DsMapRead, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},

    {"ds_priority_create", F_DsPriorityCreate, 0},
    {"ds_priority_destroy", F_DsPriorityDestroy, 1},
    {"ds_priority_clear", F_DsPriorityClear, 1},
    {"ds_priority_copy", F_DsPriorityCopy, 2},
    {"ds_priority_size", F_DsPrioritySize, 1},
    {"ds_priority_empty", F_DsPriorityEmpty, 1},
    {"ds_priority_add", F_DsPriorityAdd, 3},
    {"ds_priority_change_priority", F_DsPriorityChangePriority, 3},
    {"ds_priority_find_priority", F_DsPriorityFindPriority, 2},
    {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_DsPriorityDeleteMin, 1},
    {"ds_priority_find_min", F_DsPriorityFindMin, 1},
    {"ds_priority_delete_max", F_DsPriorityDeleteMax, 1},
    {"ds_priority_find_max", F_DsPriorityFindMax, 1},
    {"ds_priority_write", F_DsPriorityWrite, 1},
    {"ds_priority_read", F_DsPriorityRead, 2},

    {"ds_grid_create", F_DsGridCreate, 2},
    {"ds_grid_destroy", F_DsGridDestroy, 1},
    {"ds_grid_copy", F_DsGridCopy, 2},
    {"ds_grid_resize", F_DsGridResize, 3},
    {"ds_grid_width", F_DsGridWidth, 1},
    {"ds_grid_height", F_DsGridHeight, 1},
    {"ds_grid_clear", F_DsGridClear, 2},
    {"ds_grid_get", F_DsGridGet, 3},
    {"ds_grid_set", F_DsGridSet, 4},
    {"ds_grid_set_pre", F_DsGridSetPre, 4},
    {"ds_grid_set_post", F_DsGridSetPost, 4},
    {"ds_grid_add", F_DsGridCellOp<DS_GRID_OP_ADD>, 4},
    {"ds_grid_multiply", F_DsGridCellOp<DS_GRID_OP_MULTIPLY>, 4},
    {"ds_grid_set_region", F_DsGridRegionOp<DS_GRID_OP_SET>, 6},
    {"ds_grid_add_region", F_DsGridRegionOp<DS_GRID_OP_ADD>, 6},
    {"ds_grid_multiply_region", F_DsGridRegionOp<DS_GRID_OP_MULTIPLY>, 6},
    {"ds_grid_set_disk", F_DsGridDiskOp<DS_GRID_OP_SET>, 5},
    {"ds_grid_add_disk", F_DsGridDiskOp<DS_GRID_OP_ADD>, 5},
    {"ds_grid_multiply_disk", F_DsGridDiskOp<DS_GRID_OP_MULTIPLY>, 5},
    {"ds_grid_set_grid_region", F_DsGridGridRegionOp<DS_GRID_OP_SET>, 8},
    {"ds_grid_add_grid_region", F_DsGridGridRegionOp<DS_GRID_OP_ADD>, 8},
    {"ds_grid_multiply_grid_region", F_DsGridGridRegionOp<DS_GRID_OP_MULTIPLY>, 8},
    {"ds_grid_get_sum", F_DsGridRegionQuery<&CDS_Grid::GetSum>, 5},
    {"ds_grid_get_max", F_DsGridRegionQuery<&CDS_Grid::GetMax>, 5},
    {"ds_grid_get_min", F_DsGridRegionQuery<&CDS_Grid::GetMin>, 5},
    {"ds_grid_get_mean", F_DsGridRegionQuery<&CDS_Grid::GetMean>, 5},
    {"ds_grid_get_disk_sum", F_DsGridDiskQuery<&CDS_Grid::GetDiskSum>, 4},
    {"ds_grid_get_disk_max", F_DsGridDiskQuery<&CDS_Grid::GetDiskMax>, 4},
    {"ds_grid_get_disk_min", F_DsGridDiskQuery<&CDS_Grid::GetDiskMin>, 4},
    {"ds_grid_get_disk_mean", F_DsGridDiskQuery<&CDS_Grid::GetDiskMean>, 4},
    {"ds_grid_value_exists", F_DsGridValueQuery<&CDS_Grid::ValueExists>, 6},
    {"ds_grid_value_x", F_DsGridValueQuery<&CDS_Grid::ValueX>, 6},
    {"ds_grid_value_y", F_DsGridValueQuery<&CDS_Grid::ValueY>, 6},
    {"ds_grid_value_disk_exists", F_DsGridDiskValueQuery<&CDS_Grid::DiskValueExists>, 5},
    {"ds_grid_value_disk_x", F_DsGridDiskValueQuery<&CDS_Grid::DiskValueX>, 5},
    {"ds_grid_value_disk_y", F_DsGridDiskValueQuery<&CDS_Grid::DiskValueY>, 5},
    {"ds_grid_shuffle", F_DsGridShuffle, 1},
    {"ds_grid_sort", F_DsGridSort, 3},
    {"ds_grid_write", F_DsGridWrite, 1},
    {"ds_grid_read", F_DsGridRead, 2},
    {"ds_grid_to_mp_grid", F_DsGridToMpGrid, -1},
};

}  // namespace
}  // namespace ds_builtins

// ---------------------------------------------------------------------------
// Engine-side calls.

void DsGrid_Create(RValue* result, int32_t width, int32_t height) {
  using namespace ds_builtins;
  // The sign test guards the cell count below, whose product would be positive for two negative
  // sides. On both refusals the result is first made a grid reference with index -1, and then the
  // error is raised.
  if (width < 0 || height < 0) {
    SetHandle(result, REFTYPE_DS_GRID, -1);
    Runtime_Error("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
    return;
  }
  if (!GridCellsFit(width, height)) {
    SetHandle(result, REFTYPE_DS_GRID, -1);
    Runtime_Error("ds_grid_create :: a ds_grid of %d x %d cells needs more memory than a grid may take", width,
                  height);
    return;
  }
  // The two-argument overload does the creation and returns the slot index; this one adds the
  // checks and wraps the index in a reference.
  SetHandle(result, REFTYPE_DS_GRID, DsGrid_Create(width, height));
}

// Swaps the functions behind two script names, so scripts need no change to use either form.
// ds_grid_set_pre and ds_grid_set_post are not switched and keep the bounds check with its
// message.
void DsGrid_SelectAccessors(bool boundsChecked) {
  using namespace ds_builtins;
  Function_Replace("ds_grid_set", boundsChecked ? F_DsGridSet : F_DsGridSetFast);
  Function_Replace("ds_grid_get", boundsChecked ? F_DsGridGet : F_DsGridGetFast);
}

void DataStructures_RegisterFunctions() {
  using namespace ds_builtins;
  // The table has to be added before the accessors are selected, because Function_Replace works on
  // names that are already registered. The checked pair is in the table too, so selecting it here
  // states the starting mode.
  Function_AddTable(kDsBuiltins);
  DsGrid_SelectAccessors(true);
}

// ---------------------------------------------------------------------------
// Secure map forms: the map's JSON text behind a header bound to this device
// (Support_Json). The JSON conversion takes the container lock itself.

void F_DsMapSecureSave(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The answer is 0 unless the write fails. A bad map handle is reported by the lookup and also
  // leaves 0.
  RValue_SetReal(result, 0.0);
  int32_t index = -1;
  // The map pointer is used just as a liveness test. The save works by index and finds the map
  // again itself.
  if (!ds_builtins::ArgMap(args, 0, &index)) return;
  // A failed write leaves the old file whole and answers -1 (the save
  // prints the reason on the debug console).
  if (!DsMapSecure_SaveFile(index, Arg_GetString(args, 1))) RValue_SetReal(result, -1.0);
}

void F_DsMapSecureSaveBuffer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  int32_t index = -1;
  if (!ds_builtins::ArgMap(args, 0, &index)) return;
  const int32_t buffer = Arg_GetInt32(args, 1);
  RValue text;
  // Prepared by hand as a fresh value, because RValue_SetString and BufferManager_Write work on an
  // RValue and the encoded form is a std::string.
  text.flags = 0;
  RValue_InitUnset(&text);
  RValue_SetString(&text, DsMapSecure_Encode(index).c_str());
  // The buffer's own status is the answer, so a failure to write reaches the script as
  // BufferManager_Write reports it. The local text is released afterwards in either case.
  RValue_SetReal(result, BufferManager_Write(buffer, eBuffer_Text, &text));
  RValue_Free(&text);
}

// A decoded index as the load built-ins answer it: -1 for a refused form, a
// map reference otherwise (index -1 when the body was not JSON).
static void SetSecureLoadResult(RValue* result, int32_t index) {
  // The two failures stay distinct for the script: a refused form is the plain number -1, while a
  // body that was not JSON gives a map reference whose index is -1.
  if (index == -2) {
    RValue_SetReal(result, -1.0);
    return;
  }
  ds_builtins::SetHandle(result, REFTYPE_DS_MAP, index);
}

void F_DsMapSecureLoad(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetSecureLoadResult(result, DsMapSecure_LoadFile(Arg_GetString(args, 0)));
}

void F_DsMapSecureLoadBuffer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Set up front as the answer for the early returns below: no such buffer, a size out of range,
  // or a header that could not be read whole.
  RValue_SetReal(result, -1.0);
  IBuffer* buffer = BufferManager_Get(Arg_GetRefValidated(args, 0, REFTYPE_BUFFER, nullptr, false, false));
  if (!buffer) return;
  // The header from the buffer's position, then the body: as many bytes as
  // the whole buffer holds less the header, to the buffer's end (or round a
  // wrap buffer).
  const int64_t size = buffer->GetSize();
  // The lower bound keeps the body length below from going negative, and the upper one limits how
  // much is allocated for the copy.
  if (size < kDsMapSecureHeaderSize || size > kDsMapSecureMaxSize) return;
  // One byte more than the buffer's size, all zero, so the text is still terminated when the reads
  // fill the rest.
  std::vector<char> form(size_t(size) + 1, 0);
  int32_t got = buffer->ReadBytes(form.data(), 1, kDsMapSecureHeaderSize);
  if (got < kDsMapSecureHeaderSize) return;
  // Counts the bytes really read, which can be fewer than asked for. A 100-byte buffer that does
  // not wrap, read from position 10, has 90 bytes left, so got ends at 90 and Decode is not told
  // of bytes that were not there.
  got += buffer->ReadBytes(form.data() + kDsMapSecureHeaderSize, 1, int32_t(size - kDsMapSecureHeaderSize));
  SetSecureLoadResult(result, DsMapSecure_Decode(form.data(), got));
}
