/* The smallest program a runner can start, so that what is measured is the runner. */
int main(void) {
  return 0;
}
