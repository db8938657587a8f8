/*
 * Maps GenTL error codes to the standard's names and a short meaning. It also keeps two per-thread
 * values: the last-error record read by CurrentLastError, and a pending explanation noted inside
 * an API call. Fail writes the record, while Succeed, and Record on success, leave it untouched.
 * Explain stores a detail text that TakeExplanation later hands out once.
 */
#include "gentl/ErrorTable.h"

#include <cstdio>

namespace Kovon::GenTL {
namespace {

struct Entry {
    GC_ERROR code;
    const char* name;
    const char* meaning;
};

// ErrorText searches this table linearly, so entry order does not matter. A code missing here gets
// the generic text.
constexpr Entry kTable[] = {
    {GC_ERR_SUCCESS, "GC_ERR_SUCCESS", "the operation succeeded"},
    {GC_ERR_ERROR, "GC_ERR_ERROR", "the operation failed"},
    {GC_ERR_NOT_INITIALIZED, "GC_ERR_NOT_INITIALIZED",
     "GCInitLib has not been called, or the module is not open"},
    {GC_ERR_NOT_IMPLEMENTED, "GC_ERR_NOT_IMPLEMENTED", "this producer does not implement the request"},
    {GC_ERR_RESOURCE_IN_USE, "GC_ERR_RESOURCE_IN_USE", "the object is already open or in use"},
    {GC_ERR_ACCESS_DENIED, "GC_ERR_ACCESS_DENIED", "access was refused"},
    {GC_ERR_INVALID_HANDLE, "GC_ERR_INVALID_HANDLE",
     "the handle is not one this producer handed out, or it was closed"},
    {GC_ERR_INVALID_ID, "GC_ERR_INVALID_ID", "no object has this id"},
    {GC_ERR_NO_DATA, "GC_ERR_NO_DATA", "there is no data for the request"},
    {GC_ERR_INVALID_PARAMETER, "GC_ERR_INVALID_PARAMETER", "a parameter is missing or out of range"},
    {GC_ERR_IO, "GC_ERR_IO", "communication with the camera failed"},
    {GC_ERR_TIMEOUT, "GC_ERR_TIMEOUT", "the wait ended before anything arrived"},
    {GC_ERR_ABORT, "GC_ERR_ABORT", "the wait was ended by EventKill or by closing its source"},
    {GC_ERR_INVALID_BUFFER, "GC_ERR_INVALID_BUFFER", "the buffer is not usable for this request"},
    {GC_ERR_NOT_AVAILABLE, "GC_ERR_NOT_AVAILABLE", "the information or resource is not available"},
    {GC_ERR_INVALID_ADDRESS, "GC_ERR_INVALID_ADDRESS", "the address is not served by this port"},
    {GC_ERR_BUFFER_TOO_SMALL, "GC_ERR_BUFFER_TOO_SMALL", "the buffer is too small for the value"},
    {GC_ERR_INVALID_INDEX, "GC_ERR_INVALID_INDEX", "the index is out of range"},
    {GC_ERR_PARSING_CHUNK_DATA, "GC_ERR_PARSING_CHUNK_DATA", "the chunk data could not be parsed"},
    {GC_ERR_INVALID_VALUE, "GC_ERR_INVALID_VALUE", "the value is not valid here"},
    {GC_ERR_RESOURCE_EXHAUSTED, "GC_ERR_RESOURCE_EXHAUSTED", "a resource ran out"},
    {GC_ERR_OUT_OF_MEMORY, "GC_ERR_OUT_OF_MEMORY", "memory could not be allocated"},
    {GC_ERR_BUSY, "GC_ERR_BUSY", "the object is busy: it is queued or being filled"},
    {GC_ERR_AMBIGUOUS, "GC_ERR_AMBIGUOUS", "the request is ambiguous"},
};

// thread_local: each thread sees only the outcome of its own calls, so concurrent calls never
// overwrite each other's record.
thread_local LastError tLastError;
thread_local std::string tExplanation;

}  // namespace

std::string ErrorText(GC_ERROR code) {
    for (const Entry& e : kTable)
        if (e.code == code) return std::string(e.name) + ": " + e.meaning;
    char text[64];
    // A code outside the table, e.g. -9999, gives "error -9999: not a GenTL error code". 64 bytes
    // hold any int with the fixed words.
    std::snprintf(text, sizeof text, "error %d: not a GenTL error code", static_cast<int>(code));
    return text;
}

GC_ERROR Fail(GC_ERROR code, const std::string& detail) {
    // Success is routed to Succeed, so the record is never written with GC_ERR_SUCCESS.
    if (code == GC_ERR_SUCCESS) return Succeed();
    tLastError.code = code;
    tLastError.text = ErrorText(code);
    // With detail "timeout 500 ms" the text becomes "GC_ERR_TIMEOUT: the wait ended before
    // anything arrived (timeout 500 ms)".
    if (!detail.empty()) tLastError.text += " (" + detail + ")";
    return code;
}

GC_ERROR Succeed() {
    return GC_ERR_SUCCESS;
}

GC_ERROR Record(GC_ERROR code) {
    return code == GC_ERR_SUCCESS ? Succeed() : Fail(code, {});
}

GC_ERROR Explain(GC_ERROR code, std::string detail) {
    tExplanation = std::move(detail);
    return code;
}

std::string TakeExplanation() {
    std::string text;
    // Swapping leaves the stored explanation empty, so each explanation is taken at most once.
    text.swap(tExplanation);
    return text;
}

const LastError& CurrentLastError() {
    // Fills the text lazily: before any failure the record holds GC_ERR_SUCCESS with empty text,
    // so the first read yields "GC_ERR_SUCCESS: the operation succeeded".
    if (tLastError.text.empty()) tLastError.text = ErrorText(tLastError.code);
    return tLastError;
}

}  // namespace Kovon::GenTL
