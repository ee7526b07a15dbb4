// The program's error box: a string resource, then the failure's own text in
// brackets, or else its error number, captioned "Brimwater Vorn Tallick"
// (string 104) with an OK button and no owner. Without a display the boxes
// write it on standard error (CHeadlessMessageBoxes).
//
// Threads: the user-interface thread only.
#ifndef VT_APP_ERROR_MESSAGE_H_
#define VT_APP_ERROR_MESSAGE_H_

#include <cstdint>
#include <exception>
#include <string>

class CMessageBoxes;

// String `id`; with an exception " (" + its message (at most 255 bytes) +
// ")"; without one and with a non-zero number, string 186 " (error = %ld)."
// formatted with it.
std::string ErrorMessageText(uint32_t id, const std::exception* exception, long number);
void ShowErrorMessage(CMessageBoxes& boxes, uint32_t id, const std::exception* exception,
                      long number);

#endif  // VT_APP_ERROR_MESSAGE_H_
