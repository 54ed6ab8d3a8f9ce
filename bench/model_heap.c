// The page's live memory in the engine the window runs (JavaScriptCore, through its C API): runs
// one script with gc() (a full, synchronous collection), stats() (the heap's size, extra memory
// included), print(), readFile(path) and now() (a monotonic clock in milliseconds) as globals.
// Used by bench/model-heap.sh and bench/model-launch.sh.
#include <JavaScriptCore/JavaScript.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
// Gives one script a handful of native functions for measuring the JavaScriptCore heap, then runs
// it. main creates the context, def hangs each callback on the global object, and the script named
// by the first argument decides when to collect, measure and print. The two functions declared
// here are written out by hand, so their signatures must match the linked library.
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef);
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef);
static char* slurp(const char* p, size_t* n) {
  FILE* f = fopen(p, "rb"); if (!f) return NULL;
  fseek(f, 0, SEEK_END); long len = ftell(f); fseek(f, 0, SEEK_SET);
  // One byte more than the file's length leaves room for the closing zero that the string calls
  // need. The caller frees the buffer.
  char* b = malloc(len + 1); fread(b, 1, len, f); b[len] = 0; fclose(f); if (n) *n = len; return b;
}
static JSValueRef js_gc(JSContextRef ctx, JSObjectRef f, JSObjectRef t, size_t argc, const JSValueRef a[], JSValueRef* e) {
  JSSynchronousGarbageCollectForDebugging(ctx); return JSValueMakeUndefined(ctx);
}
static JSValueRef js_stats(JSContextRef ctx, JSObjectRef f, JSObjectRef t, size_t argc, const JSValueRef a[], JSValueRef* e) {
  return JSGetMemoryUsageStatistics(ctx);
}
static JSValueRef js_print(JSContextRef ctx, JSObjectRef f, JSObjectRef t, size_t argc, const JSValueRef a[], JSValueRef* e) {
  for (size_t i = 0; i < argc; i++) {
    // The maximum size already counts the closing zero, so b needs no extra byte.
    JSStringRef s = JSValueToStringCopy(ctx, a[i], e); size_t m = JSStringGetMaximumUTF8CStringSize(s);
    char* b = malloc(m); JSStringGetUTF8CString(s, b, m); printf("%s%s", i ? " " : "", b); free(b); JSStringRelease(s);
  }
  printf("\n"); fflush(stdout); return JSValueMakeUndefined(ctx);
}
static JSValueRef js_read(JSContextRef ctx, JSObjectRef f, JSObjectRef t, size_t argc, const JSValueRef a[], JSValueRef* e) {
  JSStringRef s = JSValueToStringCopy(ctx, a[0], e); char p[4096]; JSStringGetUTF8CString(s, p, sizeof p); JSStringRelease(s);
  char* b = slurp(p, NULL); JSStringRef r = JSStringCreateWithUTF8CString(b); free(b);
  // The new value keeps its own hold on the text, so r can be released.
  JSValueRef v = JSValueMakeString(ctx, r); JSStringRelease(r); return v;
}
static JSValueRef js_now(JSContextRef ctx, JSObjectRef f, JSObjectRef t, size_t argc, const JSValueRef a[], JSValueRef* e) {
  struct timespec ts; clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 500,000 ns give 2000.5.
  return JSValueMakeNumber(ctx, ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
}
static void def(JSContextRef ctx, JSObjectRef g, const char* n, JSObjectCallAsFunctionCallback cb) {
  JSStringRef s = JSStringCreateWithUTF8CString(n);
  // The same string names both the property and the function object.
  JSObjectSetProperty(ctx, g, s, JSObjectMakeFunctionWithCallback(ctx, s, cb), 0, NULL); JSStringRelease(s);
}
int main(int argc, char** argv) {
  JSGlobalContextRef ctx = JSGlobalContextCreate(NULL);
  JSObjectRef g = JSContextGetGlobalObject(ctx);
  def(ctx, g, "gc", js_gc); def(ctx, g, "stats", js_stats); def(ctx, g, "print", js_print); def(ctx, g, "readFile", js_read); def(ctx, g, "now", js_now);
  char* src = slurp(argv[1], NULL);
  JSStringRef s = JSStringCreateWithUTF8CString(src); JSValueRef exc = NULL;
  JSEvaluateScript(ctx, s, NULL, NULL, 1, &exc);
  // js_print uses only the context and the arguments, so it can be called directly with the
  // exception as a single argument.
  if (exc) { js_print(ctx, NULL, NULL, 1, &exc, NULL); return 1; }
  return 0;
}
