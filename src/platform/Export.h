// Symbol visibility of the platform layer. Everything in the shared
// libraries is hidden unless marked; the platform layer's interface is used
// by every other library of the project, so its classes are exported.
#pragma once

#define SCANPLATFORM_API __attribute__((visibility("default")))
