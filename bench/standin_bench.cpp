// Delivery rate of the WMI stand-in: a scripted burst read one event per
// Next call, as the monitor reads them.
#include "ComApartment.h"
#include "FileText.h"
#include "ScriptFeed.h"

#include <wbemcli.h>
#include <windows.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

constexpr unsigned kEvents = 10000;

}  // namespace

int main()
{
    try {
        const std::wstring script = TempPathFor(L"standin-bench") + L".tsv";
        // A script left by an earlier run could add its own events to the count, so it is deleted
        // before the subscription is made.
        DeleteFileW(script.c_str());
        // Declared before the enumerator and so destroyed after it, on an exception as well: COM
        // interfaces must be released before the apartment closes.
        ComApartment apartment;
        const ComPtr<IEnumWbemClassObject> events = SubscribeToScript(script);

        // The clock starts before the burst is written, so the rate includes the writing as well
        // as the delivery.
        const auto start = std::chrono::steady_clock::now();
        FeedScript(script, "burst\t" + std::to_string(kEvents)
                           + "\t__InstanceCreationEvent\tp{i}.exe\t20240102030405.000000+540\tp{i}.exe --n {i}\t1000\n");
        unsigned received = 0;
        // Ends at the burst's end, or after a second with nothing delivered.
        for (unsigned idle = 0; received < kEvents && idle < 100;) {
            IWbemClassObject* object = nullptr;
            ULONG returned = 0;
            // Waits 10 ms at most, so 100 empty calls in a row make up the second; a delivery sets
            // the count back to zero, and a failed call counts as empty.
            const HRESULT result = events->Next(10, 1, &object, &returned);
            if (result == WBEM_S_NO_ERROR && returned == 1) {
                object->Release();
                ++received;
                idle = 0;
            } else {
                ++idle;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("standin_burst_events_per_s: %.0f events/s\n", received / seconds);
        std::printf("standin_burst_lost: %u events\n", kEvents - received);
        DeleteFileW(script.c_str());
        return 0;
    } catch (const Win32Error& error) {
        std::fprintf(stderr, "%s failed: 0x%08lX\n", error.Call(), static_cast<unsigned long>(error.Code()));
        return 1;
    }
}
