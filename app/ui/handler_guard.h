// RunGuarded runs one Qt handler's body so that no exception leaves it (an
// exception through Qt's event dispatch is undefined behaviour): whatever
// is thrown is shown in the application's box and goes no further, as the
// framework's loop reported an exception that left a handler.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_HANDLER_GUARD_H_
#define VT_APP_UI_HANDLER_GUARD_H_

#include <functional>

class CMessageBoxes;

// `boxes` null: the report goes to standard error.
void RunGuarded(CMessageBoxes* boxes, const std::function<void()>& body) noexcept;

#endif  // VT_APP_UI_HANDLER_GUARD_H_
