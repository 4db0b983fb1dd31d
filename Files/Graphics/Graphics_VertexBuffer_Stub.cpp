// Stand-ins for the vertex-buffer lookups of the buffer built-ins.
#include "Graphics/Graphics_VertexBuffer_Stub.h"

VertexBufferRecord* VertexBuffer_Get(int32_t) { return nullptr; }
VertexFormatRecord* VertexFormat_Find(int32_t) { return nullptr; }
