// What the console tests and their test image agree on: where the box is and what it says.
#pragma once

#define CONSOLE_TEST_BOX_COLUMN 10
#define CONSOLE_TEST_BOX_ROW 2
#define CONSOLE_TEST_BOX_WIDTH 40
#define CONSOLE_TEST_BOX_HEIGHT 5
#define CONSOLE_TEST_TITLE u" Enter name "
#define CONSOLE_TEST_PROMPT u"Name: "
#define CONSOLE_TEST_GREETING u"Hello, "
#define CONSOLE_TEST_NAME_MAX 20
#define CONSOLE_TEST_FRAME_ATTRIBUTE EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)
#define CONSOLE_TEST_INPUT_ATTRIBUTE EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)
