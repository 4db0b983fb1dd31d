// The OpenGL entry points the GL device uses, loaded at run time through the
// context's own lookup (eglGetProcAddress or SDL_GL_GetProcAddress). They live
// in a table rather than in global functions named gl*, so nothing here can
// clash with a GL library another part of the process has loaded.
#pragma once

#include <GL/glcorearb.h>

#include <string>

// Entry points every OpenGL 3.3 core context has.
#define GPU_GL_REQUIRED_FUNCTIONS(X)                                   \
  X(PFNGLGETERRORPROC, GetError)                                       \
  X(PFNGLGETSTRINGPROC, GetString)                                     \
  X(PFNGLGETSTRINGIPROC, GetStringi)                                   \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                                 \
  X(PFNGLENABLEPROC, Enable)                                           \
  X(PFNGLDISABLEPROC, Disable)                                         \
  X(PFNGLENABLEIPROC, Enablei)                                         \
  X(PFNGLDISABLEIPROC, Disablei)                                       \
  X(PFNGLVIEWPORTPROC, Viewport)                                       \
  X(PFNGLDEPTHRANGEPROC, DepthRange)                                   \
  X(PFNGLSCISSORPROC, Scissor)                                         \
  X(PFNGLCLEARCOLORPROC, ClearColor)                                   \
  X(PFNGLCLEARDEPTHPROC, ClearDepth)                                   \
  X(PFNGLCLEARSTENCILPROC, ClearStencil)                               \
  X(PFNGLCLEARPROC, Clear)                                             \
  X(PFNGLCOLORMASKPROC, ColorMask)                                     \
  X(PFNGLCOLORMASKIPROC, ColorMaski)                                   \
  X(PFNGLDEPTHMASKPROC, DepthMask)                                     \
  X(PFNGLSTENCILMASKPROC, StencilMask)                                 \
  X(PFNGLDEPTHFUNCPROC, DepthFunc)                                     \
  X(PFNGLSTENCILFUNCPROC, StencilFunc)                                 \
  X(PFNGLSTENCILOPPROC, StencilOp)                                     \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                     \
  X(PFNGLBLENDEQUATIONPROC, BlendEquation)                             \
  X(PFNGLBLENDCOLORPROC, BlendColor)                                   \
  X(PFNGLCULLFACEPROC, CullFace)                                       \
  X(PFNGLFRONTFACEPROC, FrontFace)                                     \
  X(PFNGLPOLYGONMODEPROC, PolygonMode)                                 \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                                 \
  X(PFNGLFLUSHPROC, Flush)                                             \
  X(PFNGLFENCESYNCPROC, FenceSync)                                     \
  X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync)                           \
  X(PFNGLDELETESYNCPROC, DeleteSync)                                   \
  X(PFNGLREADPIXELSPROC, ReadPixels)                                   \
  X(PFNGLREADBUFFERPROC, ReadBuffer)                                   \
  X(PFNGLDRAWBUFFERSPROC, DrawBuffers)                                 \
  X(PFNGLGENTEXTURESPROC, GenTextures)                                 \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                           \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                                 \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                             \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                   \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                             \
  X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, CompressedTexImage2D)               \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                             \
  X(PFNGLGETTEXIMAGEPROC, GetTexImage)                                 \
  X(PFNGLGENSAMPLERSPROC, GenSamplers)                                 \
  X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                           \
  X(PFNGLBINDSAMPLERPROC, BindSampler)                                 \
  X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                     \
  X(PFNGLSAMPLERPARAMETERFPROC, SamplerParameterf)                     \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                         \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                   \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                         \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)               \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)         \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)           \
  X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                         \
  X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                       \
  X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                 \
  X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                       \
  X(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, RenderbufferStorageMultisample) \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                   \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                             \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                   \
  X(PFNGLBUFFERDATAPROC, BufferData)                                   \
  X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                             \
  X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange)                           \
  X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                                 \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                         \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                   \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                         \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                 \
  X(PFNGLVERTEXATTRIBIPOINTERPROC, VertexAttribIPointer)               \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)         \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)       \
  X(PFNGLVERTEXATTRIB4FPROC, VertexAttrib4f)                           \
  X(PFNGLVERTEXATTRIBI4IPROC, VertexAttribI4i)                         \
  X(PFNGLCREATESHADERPROC, CreateShader)                               \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                               \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                             \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                 \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                       \
  X(PFNGLDELETESHADERPROC, DeleteShader)                               \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                             \
  X(PFNGLATTACHSHADERPROC, AttachShader)                               \
  X(PFNGLDETACHSHADERPROC, DetachShader)                               \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                 \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                               \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                     \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                             \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                   \
  X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                   \
  X(PFNGLGETACTIVEUNIFORMPROC, GetActiveUniform)                       \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                   \
  X(PFNGLGETACTIVEATTRIBPROC, GetActiveAttrib)                         \
  X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation)                     \
  X(PFNGLUNIFORM1FVPROC, Uniform1fv)                                   \
  X(PFNGLUNIFORM2FVPROC, Uniform2fv)                                   \
  X(PFNGLUNIFORM3FVPROC, Uniform3fv)                                   \
  X(PFNGLUNIFORM4FVPROC, Uniform4fv)                                   \
  X(PFNGLUNIFORM1IVPROC, Uniform1iv)                                   \
  X(PFNGLUNIFORM2IVPROC, Uniform2iv)                                   \
  X(PFNGLUNIFORM3IVPROC, Uniform3iv)                                   \
  X(PFNGLUNIFORM4IVPROC, Uniform4iv)                                   \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                       \
  X(PFNGLGETUNIFORMBLOCKINDEXPROC, GetUniformBlockIndex)               \
  X(PFNGLUNIFORMBLOCKBINDINGPROC, UniformBlockBinding)                 \
  X(PFNGLGETACTIVEUNIFORMBLOCKIVPROC, GetActiveUniformBlockiv)         \
  X(PFNGLGETUNIFORMINDICESPROC, GetUniformIndices)                     \
  X(PFNGLGETACTIVEUNIFORMSIVPROC, GetActiveUniformsiv)                 \
  X(PFNGLBINDBUFFERBASEPROC, BindBufferBase)                           \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)                                   \
  X(PFNGLDRAWELEMENTSBASEVERTEXPROC, DrawElementsBaseVertex)

// Entry points used only when the context offers them (null otherwise).
#define GPU_GL_OPTIONAL_FUNCTIONS(X) X(PFNGLCLIPCONTROLPROC, ClipControl)

// Keeps one function pointer for each entry of the two lists above, which both declare the members
// here and drive the fetches in Load, so a new entry point needs a single line in one list. Load
// first resets the whole table, so no pointer from an earlier context survives a reload. It then
// asks the lookup for each name, required list first, and goes on after a miss. A false result can
// therefore leave the table partly filled, with null in the slots that were not found. The
// caller's user pointer goes unchanged to each lookup call, and missing may be null.
struct GPUGLApi {
// Turns a list entry into a member that starts out null: X(PFNGLCLEARPROC, Clear) becomes
// PFNGLCLEARPROC Clear = nullptr; here, while Load turns the same entry into a fetch of "glClear"
// into that member. The second argument must therefore be the exact OpenGL name without its gl
// prefix, since a misspelt one still compiles but is looked up under the wrong name. The semicolon
// comes from this macro, so list entries carry none. The null default lets a slot the lookup could
// not fill be told from a loaded one, both before the first Load and after a reset.
#define GPU_GL_DECLARE(type, name) type name = nullptr;
  // The order of entries does not affect which pointer lands in which member, because each is
  // fetched by name; it only decides which name is reported first. If glFenceSync and glDrawArrays
  // were both absent, Load would return false with "glFenceSync" in missing, and the entries after
  // it would still be fetched. Load copies a plain object address into each slot and asserts equal
  // sizes at compile time, so list only function pointer types. Moving an entry to the optional
  // list turns its absence from a failed Load into a null member, which callers must then test
  // before calling. A name may stand in one list only, as a second declaration would not compile.
  GPU_GL_REQUIRED_FUNCTIONS(GPU_GL_DECLARE)
  GPU_GL_OPTIONAL_FUNCTIONS(GPU_GL_DECLARE)
#undef GPU_GL_DECLARE

  using Lookup = void* (*)(const char* name, void* user);
  // Fills the table; false (with the first missing name in `missing`) when a
  // required entry point is not there.
  bool Load(Lookup lookup, void* user, std::string* missing);
};
