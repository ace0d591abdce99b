// The end of a test's reply log, printed in the lab's output: what a run's summary said.
#pragma once

#include <cstddef>
#include <cstdio>

#include "disklib/drive/message_reply.h"

namespace disklab {

inline void PrintLastLines(const ReplyLog& log, std::size_t lines) {
    for (std::size_t i = log.size() > lines ? log.size() - lines : 0; i < log.size(); ++i)
        std::printf("    %s\n", log[i].text.c_str());
}

}  // namespace disklab
