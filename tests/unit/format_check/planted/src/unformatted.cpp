// Planted: not as clang-format writes it.
int   planted ( int a ){return a+1;}
