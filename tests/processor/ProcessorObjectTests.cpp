#include "FlintlowProcessorTestAccess.h"

#include <gtest/gtest.h>

TEST (ProcessorObject, AnswersItsName)
{
    FlintlowAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Flintlow");
}
