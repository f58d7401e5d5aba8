/*
 * Counts the calls to each service, applies planned faults to them and keeps a trace. Each service
 * wrapper calls startCall first, which numbers the call, turns the fault plan into a decision for
 * it and reserves a trace entry; afterwards it hands the same Call to finishCall, which fills in
 * the result. All of this state sits in one object behind one lock. The lock is released between
 * the two steps, so calls from several threads may overlap.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "kernel/kernel_internal.h"

namespace kernel_detail {
namespace {

// Service values index the calls array directly, so its size must cover the highest one.
constexpr int32_t serviceSlots = SERVICE_SET_PALETTE + 1;

struct Instrumentation {
    Lock lock;
    KernelFaultPlan plan;
    uint32_t pieceState = 0;
    uint32_t calls[serviceSlots] = {};
    bool tracing = false;
    std::vector<KernelTraceEntry> trace;
    // Moves on every clear, so that a call started before the clear does not
    // write its result into whatever now sits in its old slot.
    uint32_t traceEpoch = 0;
};

// Never destroyed: a host may still call a service from its own static
// destructors.
Instrumentation& instrumentation() {
    static Instrumentation* state = new Instrumentation;
    return *state;
}

// Adds a fixed step to the state, mixes the bits and maps them onto 1 to limit. The result is
// never 0, so a limited read can still make progress. limit must not be 0, because it is the
// divisor.
uint32_t nextPiece(uint32_t& state, uint32_t limit) {
    state += 0x9E3779B9u;
    uint32_t z = state;
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    z ^= z >> 16;
    return 1 + z % limit;
}

// The caller holds the lock, since a seeded plan advances pieceState here. The smaller limit wins:
// with an unseeded readPieceLimit of 100 and shortRead 3 with shortReadCount 10, read 2 may move
// 100 bytes and read 3 only 10.
uint32_t readLimit(Instrumentation& s, uint32_t number) {
    const KernelFaultPlan& plan = s.plan;
    uint32_t limit = UINT32_MAX;
    if (plan.readPieceLimit != 0) {
        limit = plan.readPieceSeed != 0 ? nextPiece(s.pieceState, plan.readPieceLimit)
                                        : plan.readPieceLimit;
    }
    if (plan.shortRead != 0 && plan.shortRead == number) {
        limit = std::min(limit, plan.shortReadCount);
    }
    return limit;
}

bool allocationFails(const KernelFaultPlan& plan, uint32_t number) {
    if (plan.failAllocation == 0) return false;
    if (number < plan.failAllocation) return false;
    if (plan.failAllocationsFrom) return true;
    // A run of 0 counts as 1. With failAllocation 3 and a run of 2, allocations 3 and 4 are
    // refused and 5 succeeds.
    const uint32_t run = plan.failAllocationRun == 0 ? 1 : plan.failAllocationRun;
    // The earlier check ensures number is not below failAllocation, so this unsigned subtraction
    // cannot wrap.
    return number - plan.failAllocation < run;
}

void resetPlan(const KernelFaultPlan& plan) {
    Instrumentation& s = instrumentation();
    Guard guard(s.lock);
    s.plan = plan;
    s.pieceState = plan.readPieceSeed;
    // Call numbers in a plan count from the moment it is set, so the counters restart with it. The
    // trace is left alone.
    std::fill(std::begin(s.calls), std::end(s.calls), 0u);
}

}  // namespace

void fatal(const char* what, const void* pointer) {
    std::fprintf(stderr, "tgakernel: %s (%p)\n", what, pointer);
    std::fflush(stderr);
    std::abort();
}

Call startCall(KernelService service, uint32_t arg0, uint32_t arg1, uint32_t arg2) {
    Instrumentation& s = instrumentation();
    Call call;
    Guard guard(s.lock);
    // The first call gets number 1, which leaves 0 in a plan free to mean that no call is chosen.
    call.number = ++s.calls[service];
    switch (service) {
        case SERVICE_OPEN:
            call.fail = s.plan.failOpen;
            call.failedHandle = s.plan.failedOpenHandle;
            break;
        case SERVICE_SEEK:
            call.fail = s.plan.failSeek != 0 && s.plan.failSeek == call.number;
            break;
        case SERVICE_ALLOC:
            call.fail = allocationFails(s.plan, call.number);
            break;
        case SERVICE_READ:
            call.limit = readLimit(s, call.number);
            call.misreport = s.plan.misreportRead != 0 && s.plan.misreportRead == call.number;
            call.misreportedCount = s.plan.misreportedReadCount;
            break;
        case SERVICE_WRITE:
            if (s.plan.shortWrite != 0 && s.plan.shortWrite == call.number) {
                call.limit = s.plan.shortWriteCount;
            }
            break;
        default:
            break;
    }
    if (s.tracing) {
        try {
            s.trace.push_back(KernelTraceEntry{service, {arg0, arg1, arg2}, 0});
            call.traced = true;
            // An index rather than a pointer, because later entries can move the vector's storage.
            call.traceSlot = static_cast<uint32_t>(s.trace.size() - 1);
            call.traceEpoch = s.traceEpoch;
        } catch (const std::bad_alloc&) {
            // A trace that cannot grow loses the entry; the call itself goes on.
        }
    }
    return call;
}

void finishCall(const Call& call, uint32_t result) {
    // The caller owns this Call, so an untraced one is dismissed without taking the lock.
    if (!call.traced) return;
    Instrumentation& s = instrumentation();
    Guard guard(s.lock);
    if (call.traceEpoch == s.traceEpoch && call.traceSlot < s.trace.size()) {
        s.trace[call.traceSlot].result = result;
    }
}

}  // namespace kernel_detail

using namespace kernel_detail;

int32_t kernelLiveAllocations() {
    return liveBlockCount();
}

int32_t kernelOpenHandles() {
    return openFileCount();
}

void kernelSetTracing(bool on) {
    Instrumentation& s = instrumentation();
    Guard guard(s.lock);
    // Switching tracing off keeps the recorded entries, and a call already traced still gets its
    // result written.
    s.tracing = on;
}

void kernelClearTrace() {
    Instrumentation& s = instrumentation();
    Guard guard(s.lock);
    s.trace.clear();
    ++s.traceEpoch;
}

uint32_t kernelTraceSize() {
    Instrumentation& s = instrumentation();
    Guard guard(s.lock);
    return static_cast<uint32_t>(s.trace.size());
}

KernelTraceEntry kernelTraceEntry(uint32_t index) {
    Instrumentation& s = instrumentation();
    Guard guard(s.lock);
    // An index past the end yields an all-zero entry instead of reading outside the vector.
    if (index >= s.trace.size()) return KernelTraceEntry{0, {0, 0, 0}, 0};
    return s.trace[index];
}

void kernelSetFaultPlan(const KernelFaultPlan& plan) {
    resetPlan(plan);
}

void kernelClearFaultPlan() {
    resetPlan(KernelFaultPlan{});
}

uint32_t kernelServiceCalls(KernelService service) {
    if (service < SERVICE_OPEN || service > SERVICE_SET_PALETTE) return 0;
    Instrumentation& s = instrumentation();
    Guard guard(s.lock);
    return s.calls[service];
}
