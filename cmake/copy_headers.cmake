# cmake -DFROM=<folder> -DTO=<folder> -P copy_headers.cmake: copies the public headers, if any.
if(EXISTS ${FROM})
  file(COPY ${FROM}/ DESTINATION ${TO})
endif()
