#pragma once

#include "LogModel.h"
#include "StdThreads.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A model over a file system of the test's choosing, refreshed the way the
// program does it: after each `changed`.
template <class Files>
class ViewerHarness {
public:
    explicit ViewerHarness(std::shared_ptr<Files> files = std::make_shared<Files>())
        : files(std::move(files)), model(std::make_unique<log_view::LogModel>(this->files, std::make_shared<StdThreads>(), [this] {
              std::lock_guard lock(mutex_);
              changed_ = true;
              signal_.notify_all();
          }))
    {
    }
    ~ViewerHarness() { model.reset(); }

    // Refreshes until `done` holds; false after a minute, a bound for a
    // model that never gets there, not a measure of speed.
    template <class Done>
    bool WaitFor(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            const log_view::Update update = model->Refresh();
            updates.push_back(update);
            if (done()) {
                return true;
            }
            std::unique_lock lock(mutex_);
            signal_.wait_for(lock, std::chrono::milliseconds(20), [&] { return changed_; });
            changed_ = false;
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
    }

    // Every row with its text, once the text has arrived.
    std::vector<log_view::Row> Rows()
    {
        std::vector<log_view::Row> rows;
        WaitFor([&] {
            rows.clear();
            for (std::size_t i = 0; i < model->RowCount(); ++i) {
                rows.push_back(model->GetRow(i));
                if (!rows.back().textReady) {
                    return false;
                }
            }
            return true;
        });
        return rows;
    }

    // The raw lines of every row.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const auto& row : Rows()) {
            lines.push_back(row.raw);
        }
        return lines;
    }

    bool AllFollowing()
    {
        const auto sources = model->Sources();
        for (const auto& source : sources) {
            if (source.state != log_view::SourceState::Following) {
                return false;
            }
        }
        return !sources.empty();
    }

    std::shared_ptr<Files> files;
    std::vector<log_view::Update> updates;

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool changed_ = false;

public:
    std::unique_ptr<log_view::LogModel> model;
};
