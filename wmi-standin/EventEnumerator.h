/*
 * Hands events to a client in batches through Next, which takes them from the subscription. With a
 * scripted session a ScriptWatcher lives as long as the enumerator; otherwise none is made. Events
 * only move forward: rewinding, skipping, cloning and asynchronous delivery are refused.
 */
#pragma once

#include "ComObject.h"
#include "ProxyBlanket.h"
#include "ScriptWatcher.h"
#include "Session.h"
#include "Subscription.h"

#include <wbemcli.h>

#include <memory>

// The semisynchronous enumerator of one event subscription.
class EventEnumerator final : public ComObjectWithBlanket<IEnumWbemClassObject> {
public:
    // watcher_ is built from session_, not from the parameter, which has been moved from by then.
    EventEnumerator(std::shared_ptr<Session> session, std::shared_ptr<Subscription> subscription)
        : ComObjectWithBlanket(*session, "enumerator"), session_(std::move(session)),
          subscription_(std::move(subscription)),
          watcher_(session_->Scripted() ? std::make_unique<ScriptWatcher>(session_) : nullptr)
    {
    }

    HRESULT STDMETHODCALLTYPE Reset() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override;
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return WBEM_E_NOT_SUPPORTED; }

private:
    // A full batch gives WBEM_S_NO_ERROR; a time-out gives WBEM_S_FALSE with some events,
    // WBEM_S_TIMEDOUT with none.
    HRESULT Collect(LONG timeout, ULONG count, std::vector<Microsoft::WRL::ComPtr<IWbemClassObject>>& taken);

    std::shared_ptr<Session> session_;
    std::shared_ptr<Subscription> subscription_;
    // Declared last, so that it stops while the subscription it may be
    // feeding is still held here.
    std::unique_ptr<ScriptWatcher> watcher_;
};
