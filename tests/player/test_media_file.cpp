/* mediaFile() of player_test_util.h, compiled into each test program with
 * the TEST_MEDIA_DIR of that program's media (the helpers around it are
 * compiled once for all). Kept free of Qt so it costs next to nothing. */
#include <string>

std::string mediaFile(const char *name)
{
    return std::string(TEST_MEDIA_DIR) + "/" + name;
}
