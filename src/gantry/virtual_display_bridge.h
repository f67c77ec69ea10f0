#pragma once

#include <stdint.h>

// Creation and removal of one virtual display, with a C contract: failures give a null result
// and a UTF-8 text in the caller's buffer (NUL-terminated, cut to fit).
#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXVirtualDisplayHandle QXVirtualDisplayHandle;

// Creates a display of width x height at refreshRate, tagged with the serial number as its model,
// brings it online and places its top-left corner at (originX, originY) of the desktop. Stores
// the display identifier (0 on failure) through displayID when it is not null.
QXVirtualDisplayHandle *QXVirtualDisplayCreate(const char *name, uint32_t serialNumber, uint32_t width,
                                               uint32_t height, int32_t originX, int32_t originY,
                                               double refreshRate, uint32_t *displayID, char *errorBuffer,
                                               uint32_t errorBufferSize);

// Removes the display and frees the handle; a null handle is ignored.
void QXVirtualDisplayDestroy(QXVirtualDisplayHandle *handle);

#ifdef __cplusplus
}
#endif
