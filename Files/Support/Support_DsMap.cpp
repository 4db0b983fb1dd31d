// ds_map: a chained hash table with a fixed number of buckets (256 unless
// asked otherwise), keyed by the CRC-32 register of the key's bytes.
//
// The iteration order is bucket 0 to the last bucket, and insertion order
// within a bucket. Scripts see that order (find_first/find_next, the key
// arrays) and it fixes the order of keys in the text and JSON forms, which
// games save, so the table never grows or rehashes.
#include <cstring>

#include "Base/Base_Hash.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"

namespace {

// The table's disposer: releases both halves of an entry and frees it.
void FreeEntry(DsMapEntry* entry) {
  RValue_Free(&entry->m_key);
  RValue_Free(&entry->m_value);
  MemFree(entry);
}

// Starts loading the string records an entry's release reads.
void PrefetchRecords(const DsMapEntry* entry) {
  if (RValue_GetKind(&entry->m_key) == VALUE_STRING) __builtin_prefetch(entry->m_key.pRefString, 1);
  if (RValue_GetKind(&entry->m_value) == VALUE_STRING) __builtin_prefetch(entry->m_value.pRefString, 1);
}

// Empties the table as ChainedHash::Clear does (buckets from the last, each
// chain detached before it is walked, dispose(entry) then the node freed, in
// chain order), with the loads overlapped: a large map's nodes, entries and
// string records lie all over the heap, and releasing them one after another
// waits on each in turn. A run of nodes is listed first, their entries on
// their way in, and each entry's records are fetched a few entries ahead.
template <typename Dispose>
void ClearOverlapped(DsMapHash& hash, Dispose dispose) {
  if (!hash.m_pBuckets) return;
  constexpr int kRun = 32;
  constexpr int kAhead = 4;
  DsMapHash::Node* run[kRun];
  // Up to the last node, not the last bucket (ChainedHash::Clear says why).
  for (int32_t b = hash.m_mask; b >= 0 && hash.m_count > 0; --b) {
    DsMapHash::Node* n = hash.m_pBuckets[b].m_pHead;
    hash.m_pBuckets[b].m_pHead = nullptr;
    hash.m_pBuckets[b].m_pTail = nullptr;
    while (n) {
      int count = 0;
      for (; n && count < kRun; n = n->m_pNext) {
        run[count++] = n;
        __builtin_prefetch(n->m_pValue, 1);
      }
      for (int i = 0; i < count && i < kAhead; ++i)
        if (run[i]->m_pValue) PrefetchRecords(run[i]->m_pValue);
      for (int i = 0; i < count; ++i) {
        if (i + kAhead < count && run[i + kAhead]->m_pValue) PrefetchRecords(run[i + kAhead]->m_pValue);
        if (DsMapEntry* entry = run[i]->m_pValue) dispose(entry);
        MemFree(run[i]);
        --hash.m_count;
      }
    }
  }
  hash.m_count = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// CDS_Map.

CDS_Map::CDS_Map() { Init(256); }

CDS_Map::CDS_Map(int32_t buckets) { Init(buckets); }

void CDS_Map::Init(int32_t buckets) {
  Hash_InitCRC32Table();
  // Exactly the count asked for (at least one), power of two or not.
  // Without memory the map still works, as a single bucket.
  if (!m_hash.InitExact(buckets)) {
    static_assert(sizeof(DsMapHash::Bucket) <= 64, "one bucket fits a small block");
    m_hash.InitExact(1);
  }
  m_visitStamp = 0;
  m_pProxy = nullptr;
  m_clearing = false;
}

CDS_Map::~CDS_Map() {
  // Set for good: a nested chain that comes back here finds nothing to destroy.
  m_clearing = true;
  Clear();
  m_hash.Free(ChainedHashFree::kLeave);
}

uint32_t CDS_Map::HashKey(const RValue* key) {
  const uint32_t kind = RValue_GetKind(key);
  switch (kind) {
    case VALUE_REAL: return Hash_CRC32(&key->val, 8);
    case VALUE_STRING: return Hash_CRC32String(key->pRefString ? key->pRefString->m_thing : nullptr);
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: return Hash_CRC32(&key->v64, 8);
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    default: {
      RValue plain = *key;
      plain.kind = kind;
      const double x = RValue_ToReal(&plain);
      return Hash_CRC32(&x, 8);
    }
  }
}

DsMapHash::Node* CDS_Map::FindNode(const RValue* key, uint32_t hash) const {
  for (DsMapHash::Node* n = m_hash.BucketOf(int32_t(hash)).m_pHead; n; n = n->m_pNext) {
    if (uint32_t(n->m_key) == hash && Ds_Compare(&n->m_pValue->m_key, key) == 0) return n;
  }
  return nullptr;
}

DsMapEntry* CDS_Map::Find(const RValue* key) const {
  DsMapHash::Node* node = FindNode(key, HashKey(key));
  return node ? node->m_pValue : nullptr;
}

DsMapEntry* CDS_Map::NewEntry(const RValue* key, const RValue* value) {
  auto* entry = static_cast<DsMapEntry*>(MemAlloc(sizeof(DsMapEntry)));
  if (!entry) return nullptr;
  // The block starts zeroed: both halves read as the number 0.
  Ds_StoreValue(&m_pProxy, DS_TYPE_MAP, this, &entry->m_key, key);
  Ds_StoreValue(&m_pProxy, DS_TYPE_MAP, this, &entry->m_value, value);
  return entry;
}

void CDS_Map::AppendUnchecked(const RValue* key, const RValue* value) {
  DsMapEntry* entry = NewEntry(key, value);
  if (!entry) return;
  if (!m_hash.Insert(int32_t(HashKey(&entry->m_key)), entry)) FreeEntry(entry);
}

namespace {
// Moves value into a fresh (zeroed) slot when the bits alone make the copy:
// no proxy to attach (containers) and no ownership to drop (pointers).
void StoreTaking(DS_GCProxy** holder, void* owner, RValue* slot, RValue* value) {
  const uint32_t kind = RValue_GetKind(value);
  if (kind == VALUE_ARRAY || kind == VALUE_OBJECT || kind == VALUE_ACCESSOR || kind == VALUE_PTR) {
    Ds_StoreValue(holder, DS_TYPE_MAP, owner, slot, value);
    return;
  }
  *slot = *value;
  RValue_InitUndefined(value);
}
}  // namespace

void CDS_Map::AppendTaking(RValue* key, RValue* value) {
  auto* entry = static_cast<DsMapEntry*>(MemAlloc(sizeof(DsMapEntry)));
  if (!entry) return;
  StoreTaking(&m_pProxy, this, &entry->m_key, key);
  StoreTaking(&m_pProxy, this, &entry->m_value, value);
  if (!m_hash.Insert(int32_t(HashKey(&entry->m_key)), entry)) FreeEntry(entry);
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
  const uint32_t hash = HashKey(key);
  if (FindNode(key, hash)) return false;
  DsMapEntry* entry = NewEntry(key, value);
  if (!entry) return false;
  if (!m_hash.Insert(int32_t(hash), entry)) {
    FreeEntry(entry);
    return false;
  }
  return true;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* out) {
  const uint32_t kind = RValue_GetKind(key);
  if (kind > VALUE_REF || kind == VALUE_VEC3 || kind == VALUE_VEC4 || kind == VALUE_VEC44 ||
      kind == VALUE_ACCESSOR || kind == VALUE_NULL || kind == VALUE_ITERATOR) {
    Runtime_Error("Illegal key type for ds_map");
  }
  DsMapHash::Node* node = FindNode(key, HashKey(key));
  if (node) {
    DsMapEntry* entry = node->m_pValue;
    if (out) RValue_InitCopy(out, &entry->m_value);
    Ds_StoreValue(&m_pProxy, DS_TYPE_MAP, this, &entry->m_key, key);
    Ds_StoreValue(&m_pProxy, DS_TYPE_MAP, this, &entry->m_value, value);
    return;
  }
  if (out) RValue_InitCopy(out, value);
  Add(key, value);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
  DsMapEntry* entry = Find(key);
  if (entry) {
    Ds_StoreValue(&m_pProxy, DS_TYPE_MAP, this, &entry->m_value, value);
    return true;
  }
  Add(key, value);
  return false;
}

void CDS_Map::Delete(const RValue* key) {
  const uint32_t hash = HashKey(key);
  DsMapHash::Node* node = FindNode(key, hash);
  if (!node) return;
  // The entry goes before the node, as in Clear.
  FreeEntry(node->m_pValue);
  m_hash.RemoveNode(node);
}

const RValue* CDS_Map::FindFirst() const {
  for (int32_t b = 0; b <= m_hash.m_mask; ++b) {
    if (m_hash.m_pBuckets[b].m_pHead) return &m_hash.m_pBuckets[b].m_pHead->m_pValue->m_key;
  }
  return nullptr;
}

const RValue* CDS_Map::FindLast() const {
  for (int32_t b = m_hash.m_mask; b >= 0; --b) {
    if (m_hash.m_pBuckets[b].m_pTail) return &m_hash.m_pBuckets[b].m_pTail->m_pValue->m_key;
  }
  return nullptr;
}

const RValue* CDS_Map::FindNext(const RValue* key) const {
  // Entries of equal key and hash share a bucket, so the first of them in
  // iteration order is the first in that bucket.
  const uint32_t hash = HashKey(key);
  DsMapHash::Node* node = FindNode(key, hash);
  if (!node) return nullptr;
  if (node->m_pNext) return &node->m_pNext->m_pValue->m_key;
  for (int32_t b = int32_t(hash & uint32_t(m_hash.m_mask)) + 1; b <= m_hash.m_mask; ++b) {
    if (m_hash.m_pBuckets[b].m_pHead) return &m_hash.m_pBuckets[b].m_pHead->m_pValue->m_key;
  }
  return nullptr;
}

const RValue* CDS_Map::FindPrevious(const RValue* key) const {
  const RValue* previous = nullptr;
  for (int32_t b = 0; b <= m_hash.m_mask; ++b) {
    for (DsMapHash::Node* n = m_hash.m_pBuckets[b].m_pHead; n; n = n->m_pNext) {
      if (Ds_Compare(&n->m_pValue->m_key, key) == 0) return previous;
      previous = &n->m_pValue->m_key;
    }
  }
  return nullptr;
}

void CDS_Map::Clear() {
  DsMutexGuard lock;
  const bool wasClearing = m_clearing;
  m_clearing = true;
  // One walk over the entries: the structure an entry's value names goes
  // first, then the entry with its node. The table detaches each chain before
  // walking it, so code that runs while a value is released (a structure
  // destroyed, a struct's last reference dropped) and looks into this map
  // meets no freed node; a chain of structures that comes back here finds
  // the map clearing and leaves it alone.
  ClearOverlapped(m_hash, [](DsMapEntry* entry) {
    Ds_DestroyMarked(&entry->m_value);
    FreeEntry(entry);
  });
  DsProxy_Detach(&m_pProxy);
  m_clearing = wasClearing;
}

void CDS_Map::CopyFrom(const CDS_Map* source) {
  if (!source || source == this) return;
  m_hash.Clear(FreeEntry);
  if (source->m_pProxy) DsProxy_Ensure(&m_pProxy, DS_TYPE_MAP, this);
  source->ForEach([this](DsMapEntry* e) { AppendUnchecked(&e->m_key, &e->m_value); });
}

bool CDS_Map::AddKeyValue(const char* key, double number, const char* text) {
  RValue k;
  k.flags = 0;
  RValue_InitString(&k, key);
  RValue v;
  v.flags = 0;
  if (text) {
    RValue_InitString(&v, text);
  } else {
    RValue_InitReal(&v, number);
  }
  const bool added = Add(&k, &v);
  RValue_Free(&k);
  RValue_Free(&v);
  return added;
}
