/*
 * Each set() records the variable's previous state before changing it, and the destructor undoes
 * the records.
 */
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

// Sets environment variables for one test and restores them when it ends.
class EnvironmentOverride
{
public:
    EnvironmentOverride() = default;
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

    // A null value removes the variable.
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    void set(const char* name, const std::string& value) { set(name, value.c_str()); }

    ~EnvironmentOverride()
    {
        // Newest first, so repeated sets unwind: A changed to B, then C, goes back to B, then A.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->existed)
                ::setenv(it->name, it->value.c_str(), 1);
            else
                ::unsetenv(it->name);
        }
    }

private:
    struct Saved
    {
        // Only the pointer is kept, so the name must outlive this object, as a string literal
        // does.
        const char* name;
        std::string value;
        bool existed;
    };
    std::vector<Saved> saved_;
};
