// A program that exists only for the version resource it carries.
int main() {
  return 0;
}
