/*
 * Lists a record's fields and rebuilds it under the same numbers: 0 to 7 for the texts, 8 and 9
 * for the rest. A longer texts array would collide with 8.
 */
#include "app/persistence/user_persistence.h"

box::RecordFields UserPersistence::fields() const {
    box::RecordFields result;
    for (std::uint8_t index = 0; index < texts.size(); ++index) {
        result.emplace_back(index, texts[index]);
    }
    result.emplace_back(8, integer);
    result.emplace_back(9, dateTime);
    return result;
}

UserPersistence UserPersistence::read(const box::FieldReader& fields) {
    UserPersistence user;
    for (std::uint8_t index = 0; index < user.texts.size(); ++index) {
        user.texts[index] = fields.text(index);
    }
    user.integer = fields.integer(8);
    user.dateTime = fields.dateTime(9);
    return user;
}
