/*
 * Tells whether OpenGL ES is drawn by a software rasteriser. It opens the default EGL display,
 * makes a throwaway 1x1 pbuffer context current, reads GL_RENDERER and looks for a known software
 * renderer's name in it. Every EGL object made here is released before returning, and any failure
 * on the way gives false rather than an error.
 */
#include "shell/gl_renderer.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <string_view>

namespace quillet {

namespace {

bool software_name(std::string_view renderer) {
  // This is a substring match, so a renderer string with more text around the name still counts.
  for (std::string_view soft : {"llvmpipe", "softpipe", "SwiftShader"})
    if (renderer.find(soft) != std::string_view::npos) return true;
  return false;
}

}  // namespace

bool gl_renders_in_software() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
  bool software = false;
  const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_wanted, &config, 1, &configs) &&
      configs > 0) {
    const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLint surface_wanted[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
    EGLSurface surface = eglCreatePbufferSurface(display, config, surface_wanted);
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE &&
        eglMakeCurrent(display, surface, surface, context)) {
      // glGetString only answers while a context is current, which is why the pbuffer context is
      // made current first.
      const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      software = renderer && software_name(renderer);
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  }
  eglTerminate(display);
  return software;
}

}  // namespace quillet
