# The PDF text helper lives beside every executable that reads PDF text (the
# program, velko-call, the tests and benchmarks), which finds it next to
# itself: velko_beside_pdf_text_helper(<target>) copies it there once built.
function(velko_beside_pdf_text_helper target)
  add_dependencies(${target} velko-pdf-text)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:velko-pdf-text> $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
