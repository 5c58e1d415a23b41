// A stand-in OpenCL runtime for tests: OpenCV loads it through OPENCV_OPENCL_RUNTIME instead
// of libOpenCL.so.1. It forwards every call to the real runtime, which it links, and counts
// the kernels enqueued and the device buffers alive, so that tests can prove where work ran.
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

// Guards both maps, as OpenCL calls may come from several threads. It is released before a call is
// forwarded to the real enqueue, retain or release.
std::mutex counter_mutex;
std::map<std::string, int> kernel_runs;
std::map<cl_mem, int> live_buffers;  // reference counts of the buffers created through us

// Looks the name up in the real library's own handle, so it finds the runtime's function and not
// the one of the same name defined here. Only the handle is kept in the static: clRetainMemObject
// and clReleaseMemObject have the same type and share one instantiation, so a cached symbol would
// mix them up.
template <typename Function>
Function real(const char* name) {
  static void* runtime = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  return reinterpret_cast<Function>(dlsym(runtime, name));
}

std::string kernelName(cl_kernel kernel) {
  char name[256] = {};
  // One byte less than the array is offered, so the zeroed last byte ends the string.
  clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
  return name;
}

void track(cl_mem buffer) {
  // A failed creation gives null and is not counted.
  if (buffer == nullptr) return;
  std::lock_guard<std::mutex> lock(counter_mutex);
  // A new object starts with one reference. Assigning also restarts the count if the runtime hands
  // out an address again.
  live_buffers[buffer] = 1;
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                                                       const size_t* offset, const size_t* global, const size_t* local,
                                                       cl_uint wait_count, const cl_event* wait_list, cl_event* event) {
  {
    // The run is counted before it is forwarded, so an enqueue that the runtime refuses counts as
    // well.
    std::lock_guard<std::mutex> lock(counter_mutex);
    ++kernel_runs[kernelName(kernel)];
  }
  using Enqueue = decltype(&clEnqueueNDRangeKernel);
  return real<Enqueue>("clEnqueueNDRangeKernel")(queue, kernel, dims, offset, global, local, wait_count, wait_list,
                                                 event);
}

CL_API_ENTRY cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host,
                                               cl_int* error) {
  using Create = decltype(&clCreateBuffer);
  cl_mem buffer = real<Create>("clCreateBuffer")(context, flags, size, host, error);
  track(buffer);
  return buffer;
}

CL_API_ENTRY cl_mem CL_API_CALL clCreateSubBuffer(cl_mem parent, cl_mem_flags flags, cl_buffer_create_type type,
                                                  const void* info, cl_int* error) {
  using Create = decltype(&clCreateSubBuffer);
  cl_mem buffer = real<Create>("clCreateSubBuffer")(parent, flags, type, info, error);
  // A sub-buffer is a memory object with its own reference count, so it adds one to the live
  // buffers beside its parent.
  track(buffer);
  return buffer;
}

CL_API_ENTRY cl_int CL_API_CALL clRetainMemObject(cl_mem object) {
  {
    std::lock_guard<std::mutex> lock(counter_mutex);
    auto found = live_buffers.find(object);
    // Objects not created through the two functions above, such as images, are not in the map and
    // are just passed on.
    if (found != live_buffers.end()) ++found->second;
  }
  return real<decltype(&clRetainMemObject)>("clRetainMemObject")(object);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseMemObject(cl_mem object) {
  {
    // The entry goes before the real release. Once the object is freed, another thread's create
    // could get the same address, and its new entry would be the one erased. Create, retain,
    // release, release counts 1, 2, 1, 0, and at 0 the buffer is no longer live.
    std::lock_guard<std::mutex> lock(counter_mutex);
    auto found = live_buffers.find(object);
    if (found != live_buffers.end() && --found->second == 0) live_buffers.erase(found);
  }
  return real<decltype(&clReleaseMemObject)>("clReleaseMemObject")(object);
}

// Queries for the tests.
int openclCounterKernelRuns(const char* name) {
  std::lock_guard<std::mutex> lock(counter_mutex);
  // find() rather than [], so that asking for a kernel that never ran does not add it to the map.
  auto found = kernel_runs.find(name);
  return found == kernel_runs.end() ? 0 : found->second;
}

int openclCounterAllKernelRuns() {
  std::lock_guard<std::mutex> lock(counter_mutex);
  int total = 0;
  for (const auto& entry : kernel_runs) total += entry.second;
  return total;
}

const char* openclCounterKernelNames() {
  // Static, so the returned pointer outlives the call; the next call overwrites the text. Entries
  // are sorted by name, as in "a=2 b=1 ".
  static std::string names;
  std::lock_guard<std::mutex> lock(counter_mutex);
  names.clear();
  for (const auto& entry : kernel_runs) names += entry.first + "=" + std::to_string(entry.second) + " ";
  return names.c_str();
}

int openclCounterLiveBuffers() {
  std::lock_guard<std::mutex> lock(counter_mutex);
  return static_cast<int>(live_buffers.size());
}

void openclCounterReset() {
  std::lock_guard<std::mutex> lock(counter_mutex);
  // live_buffers stays: buffers made before the reset are still alive, and their later releases
  // must find their entries.
  kernel_runs.clear();
}

}  // extern "C"
