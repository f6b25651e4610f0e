# cmake -Din=FILE -Dout=FILE -P crlf.cmake copies FILE with CR LF line ends.
file(READ ${in} text)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${out} "${text}")
