#pragma once

#include <gtest/gtest.h>

#include <string>

// Names each case of a parameterised suite by the `name` its row gives, so
// that a test list shows what the case is instead of the bytes of its row.
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};
