// velko-pdf-text: the program's helper that reads the text of a PDF file,
// started afresh for each read so that the PDF library never runs in a copy
// of the running program. It lives beside the program's executable and
// takes the limits and the job as arguments and the file on its standard
// input:
//   velko-pdf-text <memory bytes> <processor seconds> <output bytes> all <workers>
//   velko-pdf-text <memory bytes> <processor seconds> <output bytes> range <first> <last>

#include "documents/pdf_text.hpp"
#include "platform/linux/isolated_work_linux.hpp"

int main(int argc, char** argv) { return velko::serve_helper_job(argc, argv, velko::pdf_text_helper_job); }
