// The module's C entry points, each one line into the embedding object (nvl_embed.hpp).
#include "embedding/nvl_embed.hpp"
#include "navrillo_abi.h"

using namespace navrillo;

// Where the core sees only a weak declaration, this definition is what makes the name non-null, so
// a caller's null test passes and the call lands here.
extern "C" void bv_nvl_attach(void* window, double x, double top, double width, double height) {
  entry::attach(window, x, top, width, height);
}
// Takes the same frame as bv_nvl_attach. The three strings go on as bare pointers: nothing at this
// level copies them or tests them for null.
extern "C" void bv_nvl_server_attach(void* window, double x, double top, double width, double height,
                                     const char* server_id, const char* server_name,
                                     const char* context_token) {
  entry::serverAttach(window, x, top, width, height, server_id, server_name, context_token);
}
extern "C" void bv_nvl_server_close(const char* server_id) {
  entry::serverClose(server_id);
}
extern "C" void bv_nvl_owner(const char* owner_id, const char* store_path) {
  entry::owner(owner_id, store_path);
}
extern "C" void bv_nvl_layout(double x, double top, double width, double height) {
  entry::layout(x, top, width, height);
}
extern "C" void bv_nvl_theme(const char* colors, bool dark, bool contrast) {
  entry::theme(colors, dark, contrast);
}
extern "C" void bv_nvl_detach(void) {
  entry::detach();
}
extern "C" void bv_nvl_reset(void) {
  entry::reset();
}
// Answers the bv_files_request that carried the same request_id.
extern "C" void bv_files_reply(const char* request_id, const char* json) {
  entry::filesReply(request_id, json);
}
// Since total can be 0, a receiver has to test it before dividing done by it.
extern "C" void bv_files_progress(const char* request_id, int64_t done, int64_t total) {
  entry::filesProgress(request_id, done, total);
}
