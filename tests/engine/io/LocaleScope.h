#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

// Sets the environment's locale variables (what the program reads as the user's settings) for one
// test and restores them; false from available() when the locale is not installed.
class UserLocaleScope
{
public:
    explicit UserLocaleScope(const char* name)
    {
        const char* old = std::getenv("LC_ALL");
        hadOld = old != nullptr;
        if (old) previous = old;
        ::setenv("LC_ALL", name, 1);
        installed = std::setlocale(LC_ALL, name) != nullptr;
        std::setlocale(LC_ALL, "C");
    }
    ~UserLocaleScope()
    {
        if (hadOld)
            ::setenv("LC_ALL", previous.c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }
    bool available() const { return installed; }

private:
    std::string previous;
    bool hadOld = false;
    bool installed = false;
};
