#pragma once

// Whether OpenGL here is drawn by the processor (Mesa's llvmpipe or softpipe, or SwiftShader),
// as on a machine without a graphics driver or under a virtual display.

namespace quillet {

bool gl_renders_in_software();

}  // namespace quillet
