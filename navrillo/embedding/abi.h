/* The C entry points between the core and the native module, declared once for both sides, so that
 * a definition that differs from its declaration does not compile on either side.
 *
 * Define every entry point as extern "C": a C++ definition without it would be an overload of
 * its own instead of a conflict with the declaration here.
 *
 * Each side defines its own functions and sees the other side's as weak declarations: either links
 * without the other, and a caller tests an entry point for null before calling it. The native
 * module's libraries are compiled with BREVANE_NAVRILLO_MODULE defined; the core and everything else
 * without it. Plain C that includes nothing of either tree, so both may include it. */
#ifndef BREVANE_NAVRILLO_ABI_H
#define BREVANE_NAVRILLO_ABI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef BREVANE_NAVRILLO_MODULE
#define BV_NVL_EXPORT
#define BV_CORE_EXPORT __attribute__((weak))
#else
#define BV_NVL_EXPORT __attribute__((weak))
#define BV_CORE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The native view over the web view, called on the main thread. `window` is the web view's native
 * window; the frame is in its logical pixels, from its top left corner. */
BV_NVL_EXPORT void bv_nvl_attach(void* window, double x, double top, double width, double height);
BV_NVL_EXPORT void bv_nvl_server_attach(void* window, double x, double top, double width, double height,
                                        const char* server_id, const char* server_name,
                                        const char* context_token);
BV_NVL_EXPORT void bv_nvl_server_close(const char* server_id);
BV_NVL_EXPORT void bv_nvl_owner(const char* owner_id, const char* store_path);
BV_NVL_EXPORT void bv_nvl_layout(double x, double top, double width, double height);
BV_NVL_EXPORT void bv_nvl_theme(const char* colors, bool dark, bool contrast);
BV_NVL_EXPORT void bv_nvl_detach(void);
BV_NVL_EXPORT void bv_nvl_reset(void);

/* Runs the backup jobs the command line asks for and ends the process, or returns at once. */
BV_NVL_EXPORT void bv_nvl_headless(void);

/* The module's state for the core's backup bundles: the snapshot's length (-1 when refused), a copy
 * into a buffer of at least that capacity (the length copied, or -1), and the restore (-1 when
 * refused or when writing failed, else the number of secrets that could not be written). */
BV_NVL_EXPORT intptr_t bv_nvl_backup_snapshot_len(void);
BV_NVL_EXPORT intptr_t bv_nvl_backup_snapshot_copy(uint8_t* buffer, intptr_t capacity);
BV_NVL_EXPORT int32_t bv_nvl_backup_restore(const uint8_t* data, intptr_t length);

/* The file bridge: the module's requests into the core, and the core's answers back, each on the
 * main thread. */
BV_CORE_EXPORT void bv_files_request(const char* request_id, const char* json);
BV_CORE_EXPORT void bv_files_cancel(const char* request_id);
BV_NVL_EXPORT void bv_files_reply(const char* request_id, const char* json);
/* How far a running upload or download of the request has come: the bytes done and the file's size
 * (0 while unknown), a few times a second and always at the end, before its reply. */
BV_NVL_EXPORT void bv_files_progress(const char* request_id, int64_t done, int64_t total);

#ifdef __cplusplus
}
#endif

#endif
