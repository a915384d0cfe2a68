#pragma once

#include <QtGlobal>
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

// Callbacks registered under a key, for use from any thread. `matching` hands back copies so
// that the caller runs them outside the lock, where they may add or remove observers.
template <typename Key, typename Callback> class ObserverList {
public:
    using Token = quint64;

    Token add(Key key, Callback callback)
    {
        std::lock_guard lock(m_mutex);
        const Token token = m_next++;
        m_entries.emplace(token, Entry{std::move(key), std::move(callback)});
        return token;
    }

    void remove(Token token)
    {
        std::lock_guard lock(m_mutex);
        m_entries.erase(token);
    }

    // In the order they were added.
    std::vector<Callback> matching(const Key &key) const
    {
        std::vector<Callback> callbacks;
        std::lock_guard lock(m_mutex);
        for (const auto &[token, entry] : m_entries) {
            if (entry.key == key)
                callbacks.push_back(entry.callback);
        }
        return callbacks;
    }

    int count(const Key &key) const
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_entries.begin(), m_entries.end(),
                                 [&key](const auto &entry) { return entry.second.key == key; }));
    }

private:
    struct Entry {
        Key key;
        Callback callback;
    };
    mutable std::mutex m_mutex;
    std::map<Token, Entry> m_entries;
    Token m_next = 1;
};
