// velko-pdf-text: the program's helper that reads the text of a PDF file,
// so that the PDF library never runs in a copy of the running program. It
// lives beside the program's executable. Started for one read, it takes
// the limits and the job as arguments and the file on its standard input:
//   velko-pdf-text <memory bytes> <processor seconds> <output bytes> all <workers>
//   velko-pdf-text <memory bytes> <processor seconds> <output bytes> range <first> <last>
// Started to serve documents, it stays running, holds the parsed documents
// of the last files read and takes read after read over its socket:
//   velko-pdf-text <memory bytes> <processor seconds> <output bytes> serve <held bytes>

#include "documents/pdf_text.hpp"
#include "platform/linux/isolated_work_linux.hpp"

int main(int argc, char** argv) {
  return velko::serve_helper_job(argc, argv, velko::pdf_text_helper_job, velko::pdf_text_read_ahead);
}
